// The long-name build: stub, marker, command line, "unpack.dll" and one ZIP
// archive of the sources, written to a temporary beside DestDir and moved
// onto DestDir only when every record went in. A failed build leaves an
// existing DestDir as it was, and no temporary. As a create-always would,
// it writes through links (the temporary goes beside the file they lead
// to), keeps the mode of the file it replaces, and never replaces a file
// the caller could not open for writing, nor anything but a regular file.
//
// The package's temporary is registered as one of the build's own files
// before the archive step, so that a package being written inside the
// source tree is never gathered into its own payload.
#include <cstring>

#include "archive/archive.h"
#include "builds/build.h"
#include "frame/frame.h"
#include "frame/temporaries.h"
#include "package/package.h"
#include "package/tree.h"
#include "platform.h"

namespace {

const char kCouldNotOpen[] = "Could not open file";

// 1 when path can be opened for reading; else its "Could not open file" box.
int CheckSource(const char* path) {
  plat::FileHandle h = plat::OpenRead(path);
  if (h == plat::kInvalidFile) {
    plat::ShowMessage(path, kCouldNotOpen);
    return 0;
  }
  plat::CloseFile(h);
  return 1;
}

// CheckSource for a listed name, which the archive library also takes as a
// folder (with its tree) or a wildcard pattern: those it judges itself, but
// for names it could never see.
int CheckListed(const char* name) {
  if (std::strpbrk(name, "*?")) return 1;
  SavedError saved = SaveError();
  uint32_t attributes = plat::PathAttributes(name);
  RestoreError(saved);
  if (attributes != plat::kNoAttributes && (attributes & plat::kAttrDirectory))
    return RefuseUnnamable(name, 1, name);
  return CheckSource(name);
}

// The names for the archive step: "*.*" in tree mode (SrcDir made current),
// else file1 .. fileN in slots of kPathSize bytes, each file opened once so
// that the first that cannot be read is named before anything is archived.
// Null on failure.
char* GatherNames(const PackageConfig* config, size_t* count) {
  if (config->treeMode) {
    if (!ChangeDir(SrcDir)) return nullptr;  // never gather from another folder
    char* slot = static_cast<char*>(plat::Alloc(kPathSize));
    if (slot) CopyPath(slot, "*.*");  // an empty folder too: its archive is empty
    *count = 1;
    return slot;
  }
  size_t n = static_cast<size_t>(config->listCount);
  if (n > UINT32_MAX / kPathSize) return nullptr;  // the slots would not fit in 32 bits
  char* slots = static_cast<char*>(plat::Alloc(n * kPathSize));
  if (!slots) return nullptr;
  for (size_t i = 0; i < n; ++i) {
    char* slot = slots + i * kPathSize;
    int read = ReadListEntry(config, static_cast<int>(i + 1), slot);
    if (!read) plat::ShowMessage(slot, kCouldNotOpen);  // too long to name a file
    if (!read || !CheckListed(slot)) {
      plat::Free(slots);
      return nullptr;
    }
  }
  *count = n;
  return slots;
}

// The archive step into tempArchive (tracked as a temporary); 1 when the
// archive library made it. A failed job leaves no archive to append: its
// payload is a file that cannot be opened, and the box says so. On failure
// the reason stays the last error.
//
// A tree holding a name that no path names is refused with that name's box,
// as if it had been looked for before anything was archived. It is looked
// for only when the step fails, which the archive library makes it do for
// such a tree: a walk of the whole tree on this thread first would delay
// every worker of the job.
int MakeArchive(const PackageConfig* config, int option, char* tempArchive) {
  size_t count = 0;
  char* names = GatherNames(config, &count);
  if (!names) return 0;
  // The name is checked free where it will be created: relative to SrcDir
  // in tree mode, which is now current.
  SavedError saved = SaveError();
  int ok = MakeFreeTempPath(DestDir, "zip", tempArchive);
  RestoreError(saved);
  if (ok) ok = TrackTemporary(tempArchive);
  if (!ok) {
    if (config->treeMode) RefuseUnnamable(".", 1, SrcDir);  // SrcDir may be relative
  } else if (!ArchiveSources(tempArchive, names, count, option)) {
    DiscardTemporary(tempArchive);  // whatever part of it the job left
    if (!config->treeMode || RefuseUnnamable(".", 1, SrcDir)) plat::ShowMessage(tempArchive, kCouldNotOpen);
    ok = 0;
  }
  plat::Free(names);
  return ok;
}

// Where the package goes, into target (kPathSize): the file dest names, or
// the one its links lead to. 0, the build failing as a create-always of
// dest would, when it cannot be had or is not a file the caller may replace
// (one it could not open for writing; anything but a regular file).
int OutputTarget(const char* dest, char* target, int* replacing) {
  uint32_t n = plat::FinalTarget(dest, target, kPathSize);
  if (n == 0 || n >= kPathSize || !plat::MayReplace(target)) return 0;
  SavedError saved = SaveError();
  *replacing = plat::PathAttributes(target) != plat::kNoAttributes;
  RestoreError(saved);
  return 1;
}

// Stub, marker, command line, support file and the archive as the payload
// record, on the open package; 1 when everything went in. A package that
// replaces a file keeps that file's mode.
int WritePackage(plat::FileHandle out, const PackageConfig* config, const char* stub,
                 const char* support, const char* tempArchive, const char* target,
                 int replacing) {
  return AppendFile(out, stub, 1, kKindPlain) && WriteCommandLine(out, config->CmdLine) &&
         AppendFile(out, support, 1, kKindPlain) &&
         AppendFile(out, tempArchive, 1, kKindArchive) &&
         (replacing ? plat::TakeModeOf(target, out) : plat::MarkExecutable(out));
}

// Writes the package into the open temporary tempPackage, closes it and
// moves it onto target; 1 when target is there, complete. The temporary is
// gone either way.
int WriteAndPlace(plat::FileHandle out, const char* tempPackage, const PackageConfig* config,
                  const char* stub, const char* support, const char* tempArchive,
                  const char* target, int replacing) {
  int ok = WritePackage(out, config, stub, support, tempArchive, target, replacing);
  SavedError saved = SaveError();
  if (!plat::CloseFile(out) && ok) {
    ok = 0;
    saved = SaveError();
  }
  if (ok && !plat::MovePath(tempPackage, target)) {
    ok = 0;
    saved = SaveError();
  }
  if (ok) {
    ForgetTemporary(tempPackage);
  } else {
    DiscardTemporary(tempPackage);
    RestoreError(saved);
  }
  return ok;
}

}  // namespace

int BuildExe32(const char* iniPath, int option) {
  plat::SetLastError(0);
  PackageConfig config;
  ConfigOutcome outcome = ReadPackageConfig(iniPath, &config);
  if (outcome == kConfigNothing) return 1;
  if (outcome != kConfigWork || DestDir[0] == '\0') return 0;  // no output named

  // Every composed path must fit before anything is made. DestDir is taken
  // against the caller's directory, which tree mode leaves.
  char tempArchive[kPathSize];
  char stub[kPathSize];
  char support[kPathSize];
  char dest[kPathSize];
  SavedError saved = SaveError();
  int fits = MakeFreeTempPath(DestDir, "zip", tempArchive);
  RestoreError(saved);
  if (!fits || !CompanionPath("expvw32.exe", stub) || !CompanionPath("unpack.dll", support) ||
      !AbsolutePath(DestDir, dest))
    return 0;
  // The output first, as a create-always would make it: where it cannot be
  // made the build ends with no box. The package's temporary sits beside the
  // file it replaces and is one of the build's own files, so the archive
  // step never gathers it. In a tree, the package that is there now is not
  // one of its sources either; a listed one is, archived as it was.
  char target[kPathSize];
  int replacing = 0;
  if (!OutputTarget(dest, target, &replacing)) return 0;
  if (config.treeMode) ExcludeOutput(dest);
  char tempPackage[kPathSize];
  plat::FileHandle out = plat::kInvalidFile;
  if (!CreateTemporaryBeside(target, "exe", tempPackage, &out)) return 0;
  if (!CheckSource(stub) || !CheckSource(support) || !MakeArchive(&config, option, tempArchive)) {
    SavedError why = SaveError();
    plat::CloseFile(out);
    DiscardTemporary(tempPackage);
    RestoreError(why);
    return 0;
  }
  plat::BufferWrites(out);  // the archive's copy goes to the disk in large writes
  int ok = WriteAndPlace(out, tempPackage, &config, stub, support, tempArchive, target, replacing);
  DiscardTemporary(tempArchive);
  return ok;
}
