#include "library_call.h"

#include <vector>

#include "Tralvo32.h"
#include "compress_sample.h"
#include "host_os.h"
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
  std::string folder = LibraryFolder();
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

// Says why no package was written, unless a box already named the culprit.
void ReportFailure(const std::string& dest, int code, int boxes) {
  if (plat::IsNoSpaceError(code)) {
    Report("no space left on device while writing " + dest);
  } else if (boxes > 0) {
    // The box named the file and its reason.
  } else if (code != 0) {
    Report("cannot create " + dest + ": " + Reason(code));
  } else {
    Report("the package was not made: " + dest);
  }
}

}  // namespace

std::string SummaryLine(const std::string& dest, uint64_t files, uint64_t inBytes,
                        uint64_t outBytes, const char* arrow) {
  return "wrote " + dest + ": " + Plural(files, "file", "files") + ", " + FormatSize(inBytes) +
         " " + arrow + " " + FormatSize(outBytes);
}

int CallLibrary(const Options& o, const std::string& ini, const Job& job,
                const std::string& shownDest, const SourceScan& scan) {
  if (o.jobs > 0 && !SetEnvironment(kJobsVariable, std::to_string(o.jobs).c_str())) {
    Report(std::string("cannot set ") + kJobsVariable + " for --jobs");
    return kExitFailed;
  }
  std::vector<char> iniArg(ini.begin(), ini.end());
  iniArg.push_back('\0');
  bool bar = !o.quiet && StderrIsTerminal();
  std::string label = "packing " + Plural(scan.files, "file", "files") + ", " +
                      FormatSize(scan.bytes);

  int result = 0, code = 0, boxes = 0;
  {
    Progress progress(ExpectedWrites(SizesOf(o, job, scan, bar)), label, bar);
    plat::SetLastError(0);
    result = o.shortBuild ? MakeEXE(iniArg.data()) : MakeEXE32(iniArg.data(), o.option, 0);
    code = plat::LastError();
    boxes = progress.boxes();
  }
  if (result != 1) {
    ReportFailure(shownDest, code, boxes);
    return kExitFailed;
  }
  if (!o.quiet)
    Report(SummaryLine(shownDest, scan.files, scan.bytes, SizeOf(job.destDir), SummaryArrow()));
  return kExitOk;
}

}  // namespace mailpack
