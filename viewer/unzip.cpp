#include "unzip.h"

#include <vector>

#include "plan.h"
#include "platform.h"
#include "target.h"
#include "zipformat.h"
#include "zipread.h"

namespace viewer {

namespace {

// Writes extracted bytes to a file and counts them for the progress display.
struct FileOut {
  plat::FileHandle h;
  uint64_t* done;
  uint64_t total;
  const ExtractCalls* calls;
  std::string reason;  // the system's, when a write failed
};

bool WriteOut(const void* data, size_t size, void* context) {
  FileOut* out = static_cast<FileOut*>(context);
  uint32_t put = 0;
  if (!plat::WriteBytes(out->h, data, static_cast<uint32_t>(size), &put) || put != size) {
    out->reason = plat::ErrorText();
    return false;
  }
  *out->done += size;
  if (out->calls && out->calls->progress) out->calls->progress(*out->done, out->total, out->calls->context);
  return true;
}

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
  const uint64_t total = PlannedBytes(plan);
  // What the progress display shows: every byte read so far, kept apart from
  // the totals, which drop a damaged entry's bytes, so that it never goes back.
  uint64_t shown = 0;
  for (const PlanItem& it : plan) {
    if (it.renamed) ++sum.renamed;
    if (it.folder) {
      if (!target.MakeFolder(it.path, error)) return false;
      ++sum.folders;
      continue;
    }
    // A file that is there already is replaced only by a whole new one.
    std::string writeRel = it.path;
    plat::FileHandle h = force ? target.CreateBeside(it.path, &writeRel, error)
                               : target.CreateFile(it.path, false, error);
    FileOut out{h, &shown, total, calls, ""};
    if (out.h == plat::kInvalidFile) return false;
    const std::string full = dest + "/" + writeRel;
    if (calls && calls->writing) calls->writing(full.c_str(), 0, calls->context);
    const uint64_t before = shown;
    bool ok = zip.Extract(it.source, WriteOut, &out, error);
    // The archive's bytes failed, not the target: that entry is left out and
    // the others still come.
    const bool damaged = !ok && out.reason.empty();
    if (!ok && !out.reason.empty()) *error = "cannot write " + dest + "/" + it.path + ": " + out.reason;
    // A program arrives as one (the user's umask applies); set-id, sticky
    // and type bits never do.
    if (ok && Executable(entries[it.source]) && !plat::MarkExecutable(out.h)) {
      *error = "cannot make " + dest + "/" + it.path + " executable: " + plat::ErrorText();
      out.reason = "mode";
      ok = false;
    }
    if (!plat::CloseFile(out.h) && ok) {
      *error = "cannot write " + dest + "/" + it.path + ": " + plat::ErrorText();
      ok = false;
    }
    if (ok && writeRel != it.path) ok = target.Replace(writeRel, it.path, error);
    if (!ok) target.RemoveFile(writeRel);  // no half-written file is left
    if (calls && calls->writing) calls->writing(full.c_str(), ok ? 1 : 2, calls->context);
    if (damaged) {
      ++sum.damaged;
      if (calls && calls->notice) calls->notice(("damaged: " + it.path + ": " + *error).c_str(), calls->context);
      continue;
    }
    if (!ok) {
      if (totals) *totals = sum;
      return false;
    }
    sum.bytes += shown - before;
    if (it.modTime) target.SetModTime(it.path, it.modTime);
    ++sum.files;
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
