// Process-wide state and the configuration reader shared by both builds.
#include <cstdio>
#include <cstring>

#include "frame/frame.h"
#include "platform.h"

char ModuleDir[kPathSize];
int LongNameMode = 0;
char SrcDir[kPathSize];
char SrcDirLong[kPathSize];
char DestDir[kPathSize];
char CompanionDir[kPathSize];

const char kSectionMailPack[] = "MailPack";
const char kSectionSourceFiles[] = "Source Files";
const char kDefaultIni[] = "Tibrel.ini";

namespace {

// Reads a path value into a kPathSize buffer. A value longer than 259
// characters would be cut to a different path: 0 then, out holding what fits.
int ReadPathValue(const char* section, const char* key, const char* ini, char* out) {
  char wide[kPathSize + 1];
  uint32_t n = plat::ProfileString(section, key, "", wide, sizeof wide, ini);
  if (n >= kPathSize) {
    std::memcpy(out, wide, kPathSize - 1);  // what fits, for a message
    out[kPathSize - 1] = '\0';
    return 0;
  }
  std::memcpy(out, wide, n + 1);
  return 1;
}

// SrcDir as read (long-name mode) or its short form. 0 when a form does not
// fit; -1 when a configured folder has no short form (SrcDir then holds it
// as read, for the message).
int ReadSrcDir(const char* ini) {
  char read[kPathSize];
  SrcDir[0] = '\0';
  SrcDirLong[0] = '\0';
  if (!ReadPathValue(kSectionMailPack, "SrcDir", ini, read)) return 0;
  std::memcpy(SrcDirLong, read, sizeof read);
  if (LongNameMode || read[0] == '\0') {
    std::memcpy(SrcDir, read, sizeof read);
    return 1;
  }
  uint32_t n = plat::ShortPath(read, SrcDir, kPathSize);
  if (n >= kPathSize) {
    SrcDir[0] = '\0';
    return 0;
  }
  if (n == 0) {
    std::memcpy(SrcDir, read, sizeof read);
    return -1;
  }
  return 1;
}

}  // namespace

ConfigOutcome ReadPackageConfig(const char* iniPath, PackageConfig* config) {
  std::memset(config, 0, sizeof *config);
  SrcDir[0] = '\0';
  DestDir[0] = '\0';
  CompanionDir[0] = '\0';

  // 1. The configuration file.
  if (iniPath && iniPath[0]) {
    if (!CopyPath(config->iniPath, iniPath)) return kConfigRefused;
  } else {
    if (ModuleDir[0] == '\0' || !JoinPath(config->iniPath, ModuleDir, kDefaultIni))
      return kConfigRefused;
  }
  const char* ini = config->iniPath;

  // 2.-4. SrcDir, DestDir, and the trailing '\'.
  int src = ReadSrcDir(ini);
  if (src == 0) {
    SrcDir[0] = '\0';
    return kConfigRefused;
  }
  if (src < 0) return kConfigNoSrcDir;
  if (!ReadPathValue(kSectionMailPack, "DestDir", ini, DestDir)) return kConfigRefused;
  size_t srcLen = std::strlen(SrcDir);
  if (srcLen > 0 && SrcDir[srcLen - 1] != '\\') {
    if (srcLen + 1 >= kPathSize) return kConfigRefused;
    SrcDir[srcLen] = '\\';
    SrcDir[srcLen + 1] = '\0';
  }
  size_t longLen = std::strlen(SrcDirLong);
  if (longLen > 0 && SrcDirLong[longLen - 1] != '\\') {
    if (longLen + 1 < kPathSize) {
      SrcDirLong[longLen] = '\\';
      SrcDirLong[longLen + 1] = '\0';
    } else {
      SrcDirLong[0] = '\0';  // the short form alone opens the files
    }
  }

  // 5.-6. The work.
  config->listCount = plat::ProfileInt(kSectionSourceFiles, kSectionSourceFiles, 0, ini);
  if (SrcDir[0] != '\0') {
    config->treeMode = 1;
  } else if (config->listCount >= 1) {
    config->treeMode = 0;
  } else {
    return kConfigNothing;
  }

  // 7. The command line, cut to 259 characters.
  plat::ProfileString(kSectionMailPack, "CmdLine", "", config->CmdLine, kPathSize, ini);

  // 8. The companions' folder, when a host names one, with its trailing '\'.
  if (!ReadPathValue(kSectionMailPack, "CompanionDir", ini, CompanionDir)) {
    CompanionDir[0] = '\0';
    return kConfigRefused;
  }
  size_t dirLen = std::strlen(CompanionDir);
  if (dirLen > 0 && !plat::IsSeparator(CompanionDir[dirLen - 1])) {
    if (dirLen + 1 >= kPathSize) {
      CompanionDir[0] = '\0';
      return kConfigRefused;
    }
    CompanionDir[dirLen] = '\\';
    CompanionDir[dirLen + 1] = '\0';
  }
  return kConfigWork;
}

int ReadListEntry(const PackageConfig* config, int index, char* out) {
  char key[32];
  std::snprintf(key, sizeof key, "file%d", index);
  return ReadPathValue(kSectionSourceFiles, key, config->iniPath, out);
}

int CompanionPath(const char* name, char* out) {
  if (CompanionDir[0] != '\0') return JoinPath(out, CompanionDir, name);
  return ModuleDir[0] != '\0' && JoinPath(out, ModuleDir, name);
}
