// The short-name build: a package with "expvw.exe", "lzexpand.dlx" and every
// source stored one by one, written to a temporary file next to DestDir and
// then put into the ZIP archive at DestDir (which the archive library
// replaces only when the new archive is complete).
#include "Tralvo32.h"
#include "archive/archive.h"
#include "builds/build.h"
#include "frame/frame.h"
#include "frame/temporaries.h"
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
  return config->treeMode ? AppendTree(out, SrcDir, SrcDirLong) : AppendList(out, config);
}

}  // namespace

int BuildExe(const char* iniPath) {
  plat::SetLastError(0);
  PackageConfig config;
  ConfigOutcome outcome = ReadPackageConfig(iniPath, &config);
  if (outcome == kConfigNoSrcDir) {
    // A configured folder that is not there is not an empty list.
    plat::ShowMessage(SrcDir, "Can not open file");
    SrcDir[0] = '\0';
    return 0;
  }
  if (outcome != kConfigWork || DestDir[0] == '\0') return 0;  // no archive named

  char stub[kPathSize];
  char support[kPathSize];
  if (!CompanionPath("expvw.exe", stub) || !CompanionPath("lzexpand.dlx", support)) return 0;
  // In a tree, the archive that is there now is not one of its sources. A
  // listed one is stored as a record; the archive step then updates it,
  // replacing it only once the new archive is complete.
  if (config.treeMode) ExcludeOutput(DestDir);

  // Nothing to archive without a package: the build ends here, keeping why.
  char tempPackage[kPathSize];
  plat::FileHandle out = plat::kInvalidFile;
  if (!CreateTemporaryBeside(DestDir, "exe", tempPackage, &out)) return 0;
  plat::BufferWrites(out);  // records of small files reach the disk as large writes
  int ok = WritePackage(out, &config, stub, support);
  SavedError saved = SaveError();
  if (!plat::CloseFile(out) && ok) {
    ok = 0;
    saved = SaveError();
  }
  RestoreError(saved);

  // The walk is over. The archive step takes the package by name, so it is
  // no longer a file to leave out: the table is cleared for it.
  plat::ClearExcludedSources();
  // A package that never reached DestDir is not reported as written.
  if (ok) ok = ArchiveExe(tempPackage, DestDir);
  DiscardTemporary(tempPackage);
  return ok;
}
