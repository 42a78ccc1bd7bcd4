// The library frame: process-wide state, the configuration of one call, and
// load-time set-up.
#pragma once

#include "frame/paths.h"

// The library's folder with its trailing separator; empty when it could not
// be had at load (every build then refuses).
extern char ModuleDir[kPathSize];
// 1 only while MakeEXE32 runs: long names, "expvw32.exe", no "lzexpand.dlx".
extern int LongNameMode;
// The configured source folder, ending in '\' ("" means none); in short-name
// mode its short form.
extern char SrcDir[kPathSize];
// SrcDir as configured, ending in '\' ("" when it does not fit): in
// short-name mode the same folder by its own names.
extern char SrcDirLong[kPathSize];
// The configured output file, as read.
extern char DestDir[kPathSize];

// Configuration file sections and keys.
extern const char kSectionMailPack[];    // "MailPack"
extern const char kSectionSourceFiles[]; // "Source Files"
// The default configuration file's name, beside the library.
extern const char kDefaultIni[];         // "Tibrel.ini"

// The values of one call; SrcDir and DestDir are held in the globals above.
struct PackageConfig {
  char iniPath[kPathSize];
  char CmdLine[kPathSize];
  int listCount;
  int treeMode;  // 1: SrcDir's tree; 0: the list file1 .. fileN
};

enum ConfigOutcome {
  kConfigNothing = 0,  // nothing to do: no file was touched
  kConfigWork = 1,     // config filled, there is work
  kConfigRefused = 2,  // a path does not fit its buffer: the call fails
  kConfigNoSrcDir = 3, // short-name mode: SrcDir (left as read) has no short form
};

// Reads and normalises the configuration that iniPath names (null or empty:
// ModuleDir + "Tibrel.ini") into config, SrcDir and DestDir.
ConfigOutcome ReadPackageConfig(const char* iniPath, PackageConfig* config);
// Reads Source Files/file<index> of config into out (kPathSize); 1, or 0
// when the value is too long to fit.
int ReadListEntry(const PackageConfig* config, int index, char* out);
// The folder the companions are taken from for this call, ending in '\':
// MailPack/CompanionDir when the configuration names one (a host that makes
// packages for another system sets it), else empty, meaning ModuleDir.
extern char CompanionDir[kPathSize];
// Joins CompanionDir (or ModuleDir) and a companion's name into out; 0 when
// it does not fit.
int CompanionPath(const char* name, char* out);

// Load-time set-up: records ModuleDir from the module's own file name.
void LibraryAttach();
