// The short-name build: a package with "expvw.exe", "lzexpand.dlx" and every
// source stored one by one, written to a temporary file next to DestDir and
// then put into the ZIP archive at DestDir.
#include "Tralvo32.h"
#include "archive/archive.h"
#include "frame/frame.h"
#include "package/package.h"
#include "package/tree.h"
#include "platform.h"

namespace {

// Appends the listed files under their base names; 1 when all went in.
int AppendList(plat::FileHandle out, const PackageConfig* config) {
  for (int i = 1; i <= config->listCount; ++i) {
    char path[kPathSize];
    if (!ReadListEntry(config, i, path)) {
      plat::ShowMessage(path, "Could not open file");
      return 0;
    }
    if (!AppendFile(out, path, 1, kKindPlain)) return 0;
  }
  return 1;
}

// Steps 4 to 7 on the open package; 1 when everything went in.
int WritePackage(plat::FileHandle out, const PackageConfig* config, const char* stub,
                 const char* support) {
  if (!AppendFile(out, stub, 1, kKindPlain)) return 0;
  if (!WriteCommandLine(out, config->CmdLine)) return 0;
  if (!AppendFile(out, support, 1, kKindPlain)) return 0;
  return config->treeMode ? AppendTree(out, SrcDir) : AppendList(out, config);
}

}  // namespace

int TRALVO_CALL MakeEXE(char* iniPath) {
  PackageConfig config;
  if (ReadPackageConfig(iniPath, &config) != kConfigWork) return 0;

  char tempPackage[kPathSize];
  char stub[kPathSize];
  char support[kPathSize];
  if (!MakeFreeTempPath(DestDir, "exe", tempPackage) || !CompanionPath("expvw.exe", stub) ||
      !CompanionPath("lzexpand.dlx", support))
    return 0;

  int result = 0;
  plat::FileHandle out = plat::CreateAlways(tempPackage);
  if (out != plat::kInvalidFile) {
    int ok = WritePackage(out, &config, stub, support);
    if (!plat::CloseFile(out)) ok = 0;
    if (!ok) {
      RemoveFile(tempPackage);
      return 0;
    }
    result = 1;
  }

  // A package that never reached DestDir is not reported as written.
  if (!ArchiveExe(tempPackage, DestDir)) result = 0;
  RemoveFile(tempPackage);
  return result;
}
