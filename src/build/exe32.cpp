// The long-name build: stub, marker, command line, "unpack.dll" and one ZIP
// archive of the sources, written directly at DestDir.
#include <cstring>

#include "archive/archive.h"
#include "build/build.h"
#include "frame/frame.h"
#include "package/package.h"
#include "platform.h"

namespace {

// The names for the archive step: "*.*" in tree mode (SrcDir made current),
// else file1 .. fileN in slots of kPathSize bytes. Null on failure.
char* GatherNames(const PackageConfig* config, size_t* count) {
  if (config->treeMode) {
    if (!ChangeDir(SrcDir)) return nullptr;  // never gather from another folder
    char* slot = static_cast<char*>(plat::Alloc(kPathSize));
    if (slot) std::memcpy(slot, "*.*", 4);
    *count = 1;
    return slot;
  }
  size_t n = static_cast<size_t>(config->listCount);
  if (n > UINT32_MAX / kPathSize) return nullptr;  // the slots would not fit in 32 bits
  char* slots = static_cast<char*>(plat::Alloc(n * kPathSize));
  if (!slots) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    if (!ReadListEntry(config, static_cast<int>(i + 1), slots + i * kPathSize)) {
      plat::Free(slots);
      return nullptr;
    }
  }
  *count = n;
  return slots;
}

// Steps 4 to 9 on the open output; 1 when the whole package went in.
int WritePackage(plat::FileHandle out, const PackageConfig* config, const char* stub,
                 const char* support, int option) {
  if (!AppendFile(out, stub, 1, kKindPlain)) return 0;
  if (!WriteCommandLine(out, config->CmdLine)) return 0;
  if (!AppendFile(out, support, 1, kKindPlain)) return 0;

  size_t count = 0;
  char* names = GatherNames(config, &count);
  if (!names) return 0;
  // The temporary archive is checked where it will be created: relative to
  // SrcDir in tree mode, which is now current.
  char tempArchive[kPathSize];
  int ok = MakeFreeTempPath(DestDir, "zip", tempArchive);
  if (ok) ArchiveSources(tempArchive, names, count, option);
  plat::Free(names);
  if (!ok) return 0;

  ok = AppendFile(out, tempArchive, 1, kKindArchive);
  RemoveFile(tempArchive);
  return ok;
}

}  // namespace

int BuildExe32(const char* iniPath, int option) {
  PackageConfig config;
  ConfigOutcome outcome = ReadPackageConfig(iniPath, &config);
  if (outcome == kConfigNothing) return 1;
  if (outcome == kConfigRefused) return 0;

  // Every composed path must fit before anything is created.
  char tempArchive[kPathSize];
  char stub[kPathSize];
  char support[kPathSize];
  if (!MakeFreeTempPath(DestDir, "zip", tempArchive) || !CompanionPath("expvw32.exe", stub) ||
      !CompanionPath("unpack.dll", support))
    return 0;

  plat::FileHandle out = plat::CreateAlways(DestDir);
  if (out == plat::kInvalidFile) return 0;
  int ok = WritePackage(out, &config, stub, support, option);
  if (!plat::CloseFile(out)) ok = 0;
  return ok;
}
