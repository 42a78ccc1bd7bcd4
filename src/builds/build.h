// The two builds, behind the exported entries (entries.cpp).
#pragma once

struct PackageConfig;

// The short-name build behind MakeEXE: 1 when the package was written, 0
// when there was nothing to do or it failed.
int BuildExe(const char* iniPath);
// The long-name build behind MakeEXE32: 1 when the package was written or
// there was nothing to do, 0 on failure.
int BuildExe32(const char* iniPath, int option);

// Registers what dest names now, if anything, as one of the build's own
// files (plat::ExcludeFromSources), so that no tree reader takes it.
void ExcludeOutput(const char* dest);
// 1 when config lists sources and dest names the same file as one of them
// (by identity): the build must fail before it writes anything. The last
// error is then the platform's "the file exists". 0 otherwise, the last
// error as it was.
int OutputIsListed(const PackageConfig* config, const char* dest);
