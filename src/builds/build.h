// The two builds, behind the exported entries (entries.cpp).
#pragma once

// The short-name build behind MakeEXE: 1 when the package was written, 0
// when there was nothing to do or it failed.
int BuildExe(const char* iniPath);
// The long-name build behind MakeEXE32: 1 when the package was written or
// there was nothing to do, 0 on failure.
int BuildExe32(const char* iniPath, int option);

// Registers what dest names now, if anything, as one of the build's own
// files (plat::ExcludeFromSources), so that no tree reader takes it.
void ExcludeOutput(const char* dest);
