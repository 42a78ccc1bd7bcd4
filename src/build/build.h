// The two builds.
#pragma once

// The long-name build behind MakeEXE32: 1 when the package was written or
// there was nothing to do, 0 on failure.
int BuildExe32(const char* iniPath, int option);
