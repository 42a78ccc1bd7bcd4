#include "unzip.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "plan.h"
#include "platform.h"
#include "target.h"
#include "spread.h"
#include "zipformat.h"
#include "zipread.h"

namespace viewer {

namespace {

// Entries that cannot be extracted are refused before anything is written.
bool Extractable(const pack::ZipEntry& e, std::string* error) {
  if (e.folder) return true;
  if (e.flags & pack::zipfmt::kFlagEncrypted)
    *error = "entry '" + e.name + "': encrypted entries are not supported";
  else if (e.method != pack::zipfmt::kMethodStore && e.method != pack::zipfmt::kMethodDeflate)
    *error = "entry '" + e.name + "': unsupported method " + std::to_string(e.method);
  else
    return true;
  return false;
}

// An entry made on Unix as a regular file with an execute bit.
bool Executable(const pack::ZipEntry& e) {
  using namespace pack::zipfmt;
  const uint32_t mode = e.externalAttr >> 16;
  return (e.versionMadeBy >> 8) == kHostUnix && (mode & kUnixTypeMask) == kUnixRegular &&
         (mode & kUnixExecute) != 0;
}

// What became of one planned file.
struct Outcome {
  enum Kind { kNotRun, kWritten, kDamaged, kFailed } kind = kNotRun;
  std::string why;       // kDamaged, kFailed: the reason
  std::string writeRel;  // where it was written (beside its place with force)
  uint64_t bytes = 0;    // written
};

// One extraction's files, spread over workers that take them in plan order.
struct Spread {
  const pack::ZipReader* zip;
  const std::vector<PlanItem>* plan;
  std::vector<size_t> files;  // the plan's files, in plan order
  std::vector<Outcome> out;   // one for each of files
  // Where each run of files starts (and, last, files.size()): files of one
  // folder, a few at a time.
  std::vector<size_t> runs;
  // The order the runs are taken in: a large folder's runs spread among the
  // others, so that workers mostly write in different folders (the system
  // makes the files of one folder one at a time).
  std::vector<size_t> order;
  Target* root;
  std::string dest;      // as given, for messages
  std::string fullDest;  // absolute, for the temporaries the callbacks register
  bool force;
  const ExtractCalls* calls;
  uint64_t total;
  // Every byte read so far, apart from the totals (which drop a damaged
  // entry's bytes), so that the progress display never goes back.
  std::atomic<uint64_t> shown{0};
  std::atomic<size_t> next{0};  // the next of order to take
  bool helped = false;           // threads of their own take the runs
  std::atomic<bool> drawn{false};  // a worker draws the progress
  // The first file (in plan order) found that could not be written: runs
  // after it are not started, those before it still are.
  std::atomic<size_t> failed{SIZE_MAX};
  CallLock lock;
};

// Writes extracted bytes to a file and counts them for the progress display,
// which only one worker draws.
struct FileOut {
  plat::FileHandle h;
  Spread* run;
  bool shows;
  uint64_t bytes;
  std::string reason;  // the system's, when a write failed
};

bool WriteOut(const void* data, size_t size, void* context) {
  FileOut* out = static_cast<FileOut*>(context);
  uint32_t put = 0;
  if (!plat::WriteBytes(out->h, data, static_cast<uint32_t>(size), &put) || put != size) {
    out->reason = plat::ErrorText();
    return false;
  }
  out->bytes += size;
  const uint64_t shown = out->run->shown.fetch_add(size) + size;
  const ExtractCalls* calls = out->run->calls;
  if (out->shows && calls && calls->progress) {
    Held held(&out->run->lock);
    calls->progress(shown, out->run->total, calls->context);
  }
  return true;
}

// Tells the caller of a file being written. A file about to be made and
// made (done 3, then 0 or 2) is told outside the lock: its registration may
// wait there for an interrupt's end, and the lock is never held meanwhile.
void Writing(Spread* run, const std::string& full, int done, bool locked = true) {
  const ExtractCalls* calls = run->calls;
  if (!calls || !calls->writing) return;
  if (!locked) return calls->writing(full.c_str(), done, calls->context);
  Held held(&run->lock);
  calls->writing(full.c_str(), done, calls->context);
}

// Extracts the k-th file of run through target (this worker's).
void ExtractOne(Spread* run, Target* target, pack::ZipScratch* scratch, bool shows, size_t k) {
  const PlanItem& it = (*run->plan)[run->files[k]];
  Outcome& o = run->out[k];
  std::string error;
  // A file that is there already is replaced only by a whole new one. The
  // file is announced before it is made, so that an interrupt on any thread
  // removes it whenever it comes.
  o.writeRel = it.path;
  const std::string planned = run->force ? Target::BesideName(it.path, 0) : it.path;
  const std::string announced = run->fullDest + "/" + planned;
  Writing(run, announced, 3, false);
  plat::FileHandle h = run->force ? target->CreateBeside(it.path, &o.writeRel, &error)
                                  : target->CreateFile(it.path, false, &error);
  // Told before anything is allocated: a failed allocation ends the process
  // (the module's), and what it removes is what it was told of.
  const bool asAnnounced = h != plat::kInvalidFile && o.writeRel == planned;
  Writing(run, announced, asAnnounced ? 0 : 2, false);
  const std::string full = run->fullDest + "/" + o.writeRel;
  if (h == plat::kInvalidFile) {
    o.kind = Outcome::kFailed;
    o.why = error;
    return;
  }
  if (!asAnnounced) Writing(run, full, 0);  // beside a file of another's
  FileOut out{h, run, shows, 0, ""};
  bool ok = run->zip->Extract(it.source, WriteOut, &out, &error, scratch);
  // The archive's bytes failed, not the target: that entry is left out and
  // the others still come.
  const bool damaged = !ok && out.reason.empty();
  const std::string shown = run->dest + "/" + it.path;
  if (!ok && !out.reason.empty()) error = "cannot write " + shown + ": " + out.reason;
  // A program arrives as one (the user's umask applies); set-id, sticky
  // and type bits never do.
  if (ok && Executable(run->zip->Entries()[it.source]) && !plat::MarkExecutable(h)) {
    error = "cannot make " + shown + " executable: " + plat::ErrorText();
    ok = false;
  }
  if (!plat::CloseFile(h) && ok) {
    error = "cannot write " + shown + ": " + plat::ErrorText();
    ok = false;
  }
  if (ok && o.writeRel != it.path) ok = target->Replace(o.writeRel, it.path, &error);
  if (!ok) target->RemoveFile(o.writeRel);  // no half-written file is left
  Writing(run, full, ok ? 1 : 2);
  if (!ok) {
    o.kind = damaged ? Outcome::kDamaged : Outcome::kFailed;
    o.why = error;
    return;
  }
  if (it.modTime) target->SetModTime(it.path, it.modTime);
  o.bytes = out.bytes;
  o.kind = Outcome::kWritten;
}

// Whether the files a and b are in one folder.
bool SameFolder(const std::string& a, const std::string& b) {
  const size_t x = a.rfind('/'), y = b.rfind('/');
  if (x == std::string::npos || y == std::string::npos) return x == y;
  return x == y && a.compare(0, x, b, 0, y) == 0;
}

void Work(uint32_t index, void* context) {
  Spread* run = static_cast<Spread*>(context);
  // With workers of its own, the caller's thread only waits: an interrupt's
  // handler runs there, never on a thread that holds the callbacks' lock.
  if (index == 0 && run->helped) return;
  const bool shows = !run->drawn.exchange(true);  // the first worker draws the progress
  // Each worker walks from the one target folder with folder handles of its own.
  Target target;
  target.Share(*run->root);
  pack::ZipScratch scratch;
  // Every file before the first that cannot be written is still written,
  // whatever the order the runs were taken in.
  for (size_t n; (n = run->next.fetch_add(1)) < run->order.size();) {
    const size_t r = run->order[n];
    for (size_t k = run->runs[r]; k < run->runs[r + 1] && k < run->failed.load(); ++k) {
      ExtractOne(run, &target, &scratch, shows, k);
      if (run->out[k].kind != Outcome::kFailed) continue;
      for (size_t was = run->failed.load(); k < was && !run->failed.compare_exchange_weak(was, k);) {
      }
      break;
    }
  }
}

}  // namespace

bool UnpackZip(const char* file, uint64_t offset, uint64_t size, const std::string& dest, bool force,
               const ExtractCalls* calls, ExtractTotals* totals, std::string* error) {
  pack::ZipReader zip;
  if (!zip.OpenOrRecover(file, offset, size, error)) return false;

  const std::vector<pack::ZipEntry>& entries = zip.Entries();
  std::vector<PlanItem> plan(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!Extractable(entries[i], error)) return false;
    plan[i].stored = entries[i].name;
    plan[i].folder = entries[i].folder;
    plan[i].size = entries[i].folder ? 0 : entries[i].size;
    plan[i].modTime = entries[i].modTime;
    plan[i].source = i;
  }
  std::vector<std::string> notices;
  if (!PlanNames(&plan, &notices, error)) return false;
  Target target;
  if (!target.Open(dest, error) || !CheckRoom(plan, &target, force, error)) return false;
  Tell(notices, calls);

  ExtractTotals sum{};
  // The folders first, in plan order, so that the workers only open them.
  Spread run;
  std::string made;  // the folder made last
  for (size_t i = 0; i < plan.size(); ++i) {
    const PlanItem& it = plan[i];
    if (it.renamed) ++sum.renamed;
    const size_t slash = it.path.rfind('/');
    const std::string folder = it.folder ? it.path : slash == std::string::npos ? "" : it.path.substr(0, slash);
    if (!folder.empty() && folder != made && !target.MakeFolder(folder, error)) {
      if (totals) *totals = sum;
      return false;
    }
    made = folder;
    if (it.folder) ++sum.folders;
    else run.files.push_back(i);
  }

  constexpr size_t kRunFiles = 32;
  for (size_t k = 0; k < run.files.size(); ++k) {
    if (k > 0 && k - run.runs.back() < kRunFiles &&
        SameFolder(plan[run.files[k]].path, plan[run.files[k - 1]].path))
      continue;
    run.runs.push_back(k);
  }
  run.runs.push_back(run.files.size());
  // A run of a folder alone keeps its place in plan order; the runs of a
  // folder with many are spread evenly over the whole; ties in plan order.
  {
    const size_t count = run.runs.size() - 1;
    std::vector<std::pair<double, size_t>> places;
    for (size_t g = 0; g < count;) {
      const std::string& first = plan[run.files[run.runs[g]]].path;
      size_t end = g + 1;
      while (end < count && SameFolder(plan[run.files[run.runs[end]]].path, first)) ++end;
      const double n = static_cast<double>(end - g);
      for (size_t r = g; r < end; ++r)
        places.emplace_back(end - g == 1 ? static_cast<double>(r) / static_cast<double>(count)
                                         : (static_cast<double>(r - g) + 0.5) / n,
                            r);
      g = end;
    }
    std::sort(places.begin(), places.end());
    for (const auto& p : places) run.order.push_back(p.second);
  }

  run.zip = &zip;
  run.plan = &plan;
  run.out.resize(run.files.size());
  run.root = &target;
  run.dest = dest;
  char full[4096];
  const uint32_t n = plat::FullPath(dest.c_str(), full, sizeof full);
  run.fullDest = n > 0 && n < sizeof full ? std::string(full) : dest;
  while (run.fullDest.size() > 1 && plat::IsSeparator(run.fullDest.back())) run.fullDest.pop_back();
  run.force = force;
  run.calls = calls;
  run.total = PlannedBytes(plan);
  const uint32_t workers = WorkerCount(run.order.size());
  run.helped = workers > 1;
  // Runs no thread could take (none could be started) are the caller's.
  if (plat::RunWorkers(workers > 1 ? workers + 1 : 1, Work, &run) <= 1 && run.helped) {
    run.helped = false;
    Work(0, &run);
  }
  if (calls && calls->progress && !run.files.empty()) calls->progress(run.shown.load(), run.total, calls->context);

  // Told in plan order, whichever worker wrote what: up to the first file
  // that could not be written, after which none counts.
  size_t failed = run.files.size();
  for (size_t k = 0; k < run.files.size() && failed == run.files.size(); ++k) {
    const Outcome& o = run.out[k];
    const PlanItem& it = plan[run.files[k]];
    if (o.kind == Outcome::kDamaged) {
      ++sum.damaged;
      if (calls && calls->notice) calls->notice(("damaged: " + it.path + ": " + o.why).c_str(), calls->context);
    } else if (o.kind == Outcome::kWritten) {
      sum.bytes += o.bytes;
      ++sum.files;
    } else {
      failed = k;
      *error = o.why;
    }
  }
  if (failed < run.files.size()) {
    // Files after it that other workers finished meanwhile go again, so that
    // what is left does not depend on the number of workers; with force they
    // replaced a file already, and stay.
    for (size_t k = failed + 1; k < run.files.size(); ++k) {
      const Outcome& o = run.out[k];
      if (o.kind != Outcome::kWritten) continue;
      if (force) {
        sum.bytes += o.bytes;
        ++sum.files;
      } else {
        target.RemoveFile(plan[run.files[k]].path);
      }
    }
    if (totals) *totals = sum;
    return false;
  }
  RestoreFolderTimes(plan, &target);
  sum.recovered = zip.Recovered() ? 1 : 0;
  if (totals) *totals = sum;
  if (sum.damaged) {
    *error = std::to_string(sum.damaged) + (sum.damaged == 1 ? " file" : " files") +
             " damaged, not extracted";
    return false;
  }
  if (sum.recovered) {
    *error = "the archive's end is missing: " + std::to_string(sum.files) +
             (sum.files == 1 ? " file" : " files") + " read from their local headers";
    return false;
  }
  return true;
}

}  // namespace viewer
