#include "library_call.h"

#include <cstdio>
#include <vector>

#include "Tralvo32.h"
#include "compress_sample.h"
#include "host_os.h"
#include "temp_config.h"
#include "platform.h"
#include "progress.h"
#include "progress_model.h"
#include "report.h"
#include "values.h"

namespace mailpack {

namespace {

// The environment variable the archive library takes its worker count from.
const char kJobsVariable[] = "TRALVO_JOBS";

// The size of the file at path; 0 when it is not there.
uint64_t SizeOf(const std::string& path) {
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst(path.c_str(), &d);
  if (!h) return 0;
  plat::FindEnd(h);
  return (d.attributes & plat::kAttrDirectory) ? 0 : d.size;
}

// The library's folder, where it takes the stubs and support files from.
std::string LibraryFolder() {
  char lib[kMaxValue + 1];
  uint32_t n = plat::ModulePath(reinterpret_cast<const void*>(&MakeEXE32), lib, sizeof lib);
  if (n == 0 || n >= sizeof lib) return "";
  return FolderOf(std::string(lib, n));
}

// sampled: estimate how well the sources compress (only worth its reads
// when a bar is drawn).
BuildSizes SizesOf(const Options& o, const Job& job, const SourceScan& scan, bool sampled) {
  BuildSizes s;
  std::string folder = job.companionDir.empty() ? LibraryFolder() : job.companionDir;
  s.shortBuild = o.shortBuild;
  s.stub = SizeOf(folder + (o.shortBuild ? "expvw.exe" : "expvw32.exe"));
  s.support = SizeOf(folder + (o.shortBuild ? "lzexpand.dlx" : "unpack.dll"));
  s.cmdLine = job.cmdLine.size();
  s.files = scan.files;
  s.folders = scan.folders;
  s.bytes = scan.bytes;
  s.nameBytes = scan.nameBytes;
  if (o.shortBuild) s.existingArchive = SizeOf(job.destDir);
  // --store (bit 0 of the option) keeps every byte.
  bool stored = !o.shortBuild && (o.option & 1);
  if (sampled && !stored) s.keptPerMille = KeptPerMille(scan.sample, scan.sampleBytes);
  return s;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A file can be made in folder: a probe made and removed at once.
bool CanCreateIn(const std::string& folder, int* code) {
  std::string probe = folder + ".mailpack-" + std::to_string(plat::ThreadId()) + ".probe";
  int slot = -1;
  plat::FileHandle h = plat::CreateNewTemporary(probe.c_str(), &slot);
  if (h == plat::kInvalidFile) {
    *code = plat::LastError();
    // Someone else's file of that name: the folder takes files.
    return plat::PathAttributes(probe.c_str()) != plat::kNoAttributes;
  }
  plat::CloseFile(h);
  plat::DeletePath(probe.c_str());
  plat::UnregisterTemporary(slot);
  return true;
}

// What mailpack can tell before the library runs: the output is a source,
// a folder, in a folder that is not there or takes no files, or (short
// build) a file that is not a ZIP archive; a source the build would stop
// on; a source too large for a record.
bool CheckBeforeBuild(const Options& o, const Job& job, const std::string& shownDest,
                      const SourceScan& scan, std::string* error) {
  std::string dest = ShownPath(shownDest);
  if (scan.outputIsSource) {
    *error = "the output " + dest + " is one of the sources";
    return false;
  }
  uint32_t attrs = plat::PathAttributes(job.destDir.c_str());
  if (attrs != plat::kNoAttributes && (attrs & plat::kAttrDirectory)) {
    *error = "cannot create " + dest + ": it is a folder";
    return false;
  }
  std::string folder = FolderOf(job.destDir);
  if (!folder.empty()) {
    uint32_t folderAttrs = plat::PathAttributes(folder.c_str());
    if (folderAttrs == plat::kNoAttributes) {
      *error = "cannot create " + dest + ": " + LastReason();
      return false;
    }
    if (!(folderAttrs & plat::kAttrDirectory)) {
      *error = "cannot create " + dest + ": " + ShownPath(folder) + " is not a folder";
      return false;
    }
    int code = 0;
    if (!CanCreateIn(folder, &code)) {
      *error = "cannot create " + dest + ": " + Reason(code);
      return false;
    }
  }
  if (o.shortBuild && attrs != plat::kNoAttributes && SizeOf(job.destDir) > 0 &&
      !IsOwnOutput(job.destDir, true)) {
    *error = "cannot add the package to " + dest + ": it is not a ZIP archive";
    return false;
  }
  if (!scan.stop.empty()) {
    *error = scan.stop;
    return false;
  }
  // The archive step locks the archive it adds to through a side file.
  std::string lock = o.shortBuild ? LockInTheWay(job.destDir, shownDest) : "";
  if (!lock.empty()) {
    *error = lock;
    return false;
  }
  bool stored = !o.shortBuild && (o.option & 1);
  if (!scan.tooLarge.empty() && (o.shortBuild || stored)) {
    *error = ShownPath(scan.tooLarge) + ": too large for the package format (4 GiB at most)";
    return false;
  }
  if (stored && scan.bytes > kMaxRecordBytes) {
    *error = "the sources come to " + FormatSize(scan.bytes) +
             " stored (--store): too large for the package format (4 GiB at most)";
    return false;
  }
  return true;
}

// The first listed source that cannot be opened now, or whose size is not
// the one the scan saw; false when every one is as it was.
bool FindChangedSource(const SourceScan& scan, std::string* line) {
  for (const SourceFile& f : scan.sample) {
    plat::FileHandle h = plat::OpenRead(f.path.c_str());
    if (h == plat::kInvalidFile) {
      *line = ShownPath(f.path) + ": " + LastReason();
      return true;
    }
    uint64_t size = 0;
    bool known = plat::FileSize(h, &size);
    plat::CloseFile(h);
    if (known && f.size != kUnknownSize && size != f.size) {
      *line = ShownPath(f.path) + ": it changed while it was read (" + FormatSize(f.size) +
              ", now " + FormatSize(size) + ")";
      return true;
    }
  }
  return false;
}

// The sources' bytes: as the scan took them, or as they are now where it
// took no sizes.
uint64_t SourceBytes(const SourceScan& scan) {
  if (scan.sized) return scan.bytes;
  uint64_t bytes = 0;
  for (const SourceFile& f : scan.sample) bytes += SizeOf(f.path);
  return bytes;
}

// The archive the build's archive step locks: the output of the short
// build; the long build's own scratch archive beside its output (the first
// name it tries).
std::string LockedArchive(const Options& o, const std::string& destDir) {
  if (o.shortBuild) return destDir;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%05u", static_cast<unsigned>(plat::ThreadId() % 100000));
  return FolderOf(destDir) + "ZIP" + digits + ".zip";
}

std::string ShownLocked(const Options& o, const std::string& destDir, const std::string& shownDest) {
  return o.shortBuild ? shownDest : LockedArchive(o, destDir);
}

// Says why no package was written, unless a box already named the culprit.
void ReportFailure(const Options& o, const std::string& destDir, const std::string& shownDest,
                   int code, int boxes, int scratchBoxes, const SourceScan& scan) {
  std::string dest = ShownPath(shownDest), line;
  if (plat::IsNoSpaceError(code)) {
    Report("no space left on device while writing " + dest);
  } else if (boxes > 0) {
    // The box named the file and its reason.
  } else if (FindChangedSource(scan, &line)) {
    Report(line);
  } else if (scratchBoxes > 0 && !o.shortBuild && code == 0 && SourceBytes(scan) > kMaxRecordBytes) {
    Report("the archive of the sources came to 4 GiB or more: too large for the package "
           "format (4 GiB at most)");
  } else if (!(line = LockInTheWay(LockedArchive(o, destDir), ShownLocked(o, destDir, shownDest)))
                  .empty()) {
    Report(line);
  } else if (code != 0) {
    Report("cannot create " + dest + ": " + Reason(code));
  } else {
    Report("the package was not made: " + dest + ": " + Reason(code));
  }
}

}  // namespace

uint64_t MailEncodedSize(uint64_t bytes) {
  uint64_t encoded = (bytes + 2) / 3 * 4;
  return encoded + (encoded + 75) / 76 * 2;
}

std::string SummaryLine(const std::string& dest, uint64_t files, uint64_t inBytes,
                        uint64_t outBytes, const char* arrow) {
  return "wrote " + dest + ": " + Plural(files, "file", "files") + ", " + FormatSize(inBytes) +
         " " + arrow + " " + FormatSize(outBytes) + " (" + FormatSize(MailEncodedSize(outBytes)) +
         " encoded for mail)";
}

std::string MailLimitWarning(const std::string& dest, uint64_t outBytes, uint64_t limit) {
  uint64_t mail = MailEncodedSize(outBytes);
  if (limit == 0 || mail <= limit) return "";
  return dest + " comes to " + FormatSize(mail) + " encoded for mail, over the " +
         FormatSize(limit) + " most mail services take (--mail-limit sets another): share it "
         "by other means, or split the sources into several packages";
}

int CallLibrary(const Options& o, const std::string& ini, const Job& job,
                const std::string& shownDest, const SourceScan& scan, StagedOutput* staged) {
  if (o.jobs > 0 && !SetEnvironment(kJobsVariable, std::to_string(o.jobs).c_str())) {
    Report(std::string("cannot set ") + kJobsVariable + " for --jobs");
    return kExitFailed;
  }
  std::string error;
  if (!CheckBeforeBuild(o, job, shownDest, scan, &error)) {
    Report(error);
    return kExitFailed;
  }
  std::vector<char> iniArg(ini.begin(), ini.end());
  iniArg.push_back('\0');
  bool bar = !o.quiet && StderrIsTerminal();
  std::string label = "packing " + Plural(scan.files, "file", "files") + ", " +
                      FormatSize(scan.bytes);

  int result = 0, code = 0, boxes = 0, scratchBoxes = 0;
  {
    Progress progress(SizesOf(o, job, scan, bar), label, bar);
    plat::SetLastError(0);
    result = o.shortBuild ? MakeEXE(iniArg.data()) : MakeEXE32(iniArg.data(), o.option, 0);
    code = plat::LastError();
    boxes = progress.boxes();
    scratchBoxes = progress.scratchBoxes();
    if (result == 1 && staged && !staged->MoveOver(shownDest, &error)) result = -1;
    // The package is in place: an interrupt from here on ends with success
    // (Win32) or is ignored until the summary is out (POSIX).
    if (result == 1) {
      plat::SetInterruptNote(nullptr);
      FinishOnInterrupt();
      IgnoreInterrupts();
    }
  }
  if (result == -1) {
    Report(error);
    return kExitFailed;
  }
  if (result != 1) {
    ReportFailure(o, job.destDir, shownDest, code, boxes, scratchBoxes, scan);
    return kExitFailed;
  }
  uint64_t written = SizeOf(staged ? staged->dest() : job.destDir);
  if (!o.quiet)
    Report(SummaryLine(ShownPath(shownDest), scan.files, scan.bytes, written, SummaryArrow()));
  std::string tooBig = MailLimitWarning(ShownPath(shownDest), written, o.mailLimit);
  if (!tooBig.empty()) Warn(tooBig);
  return kExitOk;
}

}  // namespace mailpack
