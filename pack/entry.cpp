// The two entries: the version, and the archive job a request describes.
//
// A job never touches the archive's path until the new archive is complete:
// it is written to a fresh temporary beside it and moved into place. Adding
// copies the old entries as they are stored, except those a new one replaces.

#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "gather.h"
#include "pack.h"
#include "platform.h"
#include "zipread.h"
#include "zipwrite.h"

namespace pack {

namespace {

constexpr uint32_t kVersion = 100;

// The temporary beside the archive: deleted when it goes, unless kept.
class Temporary {
 public:
  ~Temporary() {
    if (file_ != plat::kInvalidFile) plat::CloseFile(file_);
    if (!path_.empty()) plat::DeletePath(path_.c_str());
  }
  // Creates a file that names nothing existing, in the archive's folder.
  bool Create(const std::string& archive) {
    for (uint32_t n = 0; n < 1000; ++n) {
      std::string candidate = archive + ".~" + std::to_string(plat::ThreadId() % 100000) + "-" +
                              std::to_string(n) + ".tmp";
      file_ = plat::CreateNew(candidate.c_str());
      if (file_ != plat::kInvalidFile) {
        path_ = candidate;
        return true;
      }
      if (plat::PathAttributes(candidate.c_str()) == plat::kNoAttributes) return false;  // cannot create there
    }
    return false;
  }
  plat::FileHandle File() const { return file_; }
  bool Close() {
    bool ok = plat::CloseFile(file_);
    file_ = plat::kInvalidFile;
    return ok;
  }
  // Moves the finished file to archive; it is no longer deleted.
  bool MoveTo(const std::string& archive) {
    if (!plat::MovePath(path_.c_str(), archive.c_str())) return false;
    path_.clear();
    return true;
  }

 private:
  plat::FileHandle file_ = plat::kInvalidFile;
  std::string path_;
};

struct Job {
  const char* archive = nullptr;
  std::vector<const char*> names;
  PackProgress progress = nullptr;
  int level = 0;
  bool recurse = false, add = false;
  uint32_t mask = 0;
};

uint32_t Parse(const PackWord* r, Job* job) {
  PackWord count = r[kNameCount];
  job->archive = reinterpret_cast<const char*>(r[kArchive]);
  if (count == 0 || !job->archive || !*job->archive || r[kLevel] > 9) return kErrRequest;
  for (PackWord i = 0; i < count; ++i) {
    const char* name = reinterpret_cast<const char*>(r[kFirstName + i]);
    if (!name || !*name) return kErrRequest;
    job->names.push_back(name);
  }
  job->progress = reinterpret_cast<PackProgress>(r[kProgress]);
  job->level = (r[kOptions] & kOptionStore) ? 0 : static_cast<int>(r[kLevel]);
  job->recurse = r[kRecurse] == 1;
  job->add = r[kAdd] == 1;
  job->mask = static_cast<uint32_t>(r[kAttrMask]);
  return kOk;
}

uint32_t Run(const Job& job) {
  const std::string archive = job.archive;
  const std::string full = FullPathOf(archive);
  if (full.empty()) return kErrCreate;

  // Whatever is at the path must be a readable archive; it stays untouched.
  ZipReader old;
  bool haveOld = false;
  uint32_t attr = plat::PathAttributes(archive.c_str());
  if (attr != plat::kNoAttributes) {
    if (attr & plat::kAttrDirectory) return kErrCreate;
    std::string why;
    if (!old.Open(archive.c_str(), 0, kToEnd, &why)) return kErrNotZip;
    haveOld = job.add;
  }

  std::vector<Source> sources;
  uint32_t rc = GatherSources(job.names.data(), job.names.size(), job.recurse, job.mask, full, &sources);
  if (rc != kOk) return rc;

  Temporary temp;
  if (!temp.Create(archive)) return kErrCreate;
  ZipWriter writer(temp.File());
  if ((rc = writer.Init()) != kOk) return rc;

  uint32_t done = 0;
  auto step = [&]() { return job.progress && job.progress(done) != 0; };
  if (step()) return kErrCancelled;
  std::string comment;
  if (haveOld) {
    std::unordered_set<std::string> replaced;
    for (const Source& s : sources) replaced.insert(EntryKey(s.entry));
    for (size_t i = 0; i < old.Entries().size(); ++i) {
      if (replaced.count(EntryKey(old.Entries()[i].name))) continue;
      if ((rc = writer.AddCopy(old, i)) != kOk) return rc;
      ++done;
      if (step()) return kErrCancelled;
    }
    comment = old.Comment();
  }
  for (const Source& s : sources) {
    rc = s.folder ? writer.AddFolder(s.entry, s.modTime)
                  : writer.AddFile(s.entry, s.path.c_str(), s.modTime, job.level);
    if (rc != kOk) return rc;
    ++done;
    if (step()) return kErrCancelled;
  }
  if ((rc = writer.Finish(comment)) != kOk) return rc;
  if (!temp.Close()) return kErrWrite;
  old.Close();  // the old file must not be open while it is replaced
  return temp.MoveTo(archive) ? kOk : kErrWrite;
}

}  // namespace

}  // namespace pack

extern "C" {

uint32_t PACK_CALL GetZipDllVersion(void) { return pack::kVersion; }

uint32_t PACK_CALL ZipDllExec(PackWord* request) {
  if (!request) return pack::kErrRequest;
  if (request[pack::kPackVersion] != pack::kVersion) return pack::kErrVersion;
  // Containers report a failed allocation by throwing; it ends here, after
  // every handle and the temporary have been released on the way out.
  try {
    pack::Job job;
    uint32_t rc = pack::Parse(request, &job);
    return rc != pack::kOk ? rc : pack::Run(job);
  } catch (const std::bad_alloc&) {
    return pack::kErrMemory;
  }
}

}  // extern "C"
