// The two entries: the version, and the archive job a request describes.
//
// A job never touches the archive's path until the new archive is complete:
// it is written to a fresh temporary beside it and moved into place. Adding
// copies the old entries as they are stored, except those a new one
// replaces, and holds the archive's lock from before it reads the old
// archive until the new one is in place, so that two updates of one archive
// follow each other and both land in it.

#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "gather.h"
#include "pack.h"
#include "path_parts.h"
#include "pipeline.h"
#include "platform.h"
#include "workers.h"
#include "zipformat.h"
#include "zipread.h"
#include "zipwrite.h"

namespace pack {

namespace {

constexpr uint32_t kVersion = 100;
// The lock file is opened for reading, which every waiter may share; only
// its creation (create-new, then closed) keeps others out for a moment
// (Win32). A lock file that stays unopenable this long is refused.
constexpr int kLockPollMs = 20;
constexpr int kLockBusyMs = 5 * 1000;

// The temporary beside the archive: deleted when it goes, unless kept.
class Temporary {
 public:
  ~Temporary() {
    if (file_ != plat::kInvalidFile) plat::CloseFile(file_);
    if (!path_.empty()) {
      plat::DeletePath(path_.c_str());
      plat::UnregisterTemporary(slot_);
    }
  }
  // Creates a file that names nothing existing, in the archive's folder,
  // registered (with its owner) before it exists, so that neither an
  // interrupt nor a kill leaves it unaccounted for.
  bool Create(const std::string& archive) {
    for (uint32_t n = 0; n < 1000; ++n) {
      std::string candidate = archive + ".~" + std::to_string(plat::ThreadId() % 100000) + "-" +
                              std::to_string(n) + ".tmp";
      file_ = plat::CreateNewTemporary(candidate.c_str(), &slot_);
      if (file_ != plat::kInvalidFile) {
        path_ = candidate;
        return true;
      }
      // Nothing there: the folder refuses it, for the reason CreateNew gave.
      int why = plat::LastError();
      bool taken = plat::PathAttributes(candidate.c_str()) != plat::kNoAttributes;
      plat::SetLastError(why);
      if (!taken) return false;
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
    plat::UnregisterTemporary(slot_);
    path_.clear();
    return true;
  }

 private:
  plat::FileHandle file_ = plat::kInvalidFile;
  std::string path_;
  int slot_ = -1;
};

// The lock of an archive: a side file "<archive>.lock", locked while held
// and removed when released. The archive itself is replaced by a rename,
// so it cannot carry the lock; a waiter that gets the lock on a side file
// that was removed meanwhile sees that the path names another file and
// tries again.
class ArchiveLock {
 public:
  ~ArchiveLock() { Release(); }

  // Waits for the lock, however long its holder keeps it (at most
  // kLockBusyMs while the file cannot even be opened); kOk or kErrCreate,
  // with the system's reason kept.
  uint32_t Take(const std::string& archive) {
    path_ = archive + ".lock";
    int missing = 0, refused = 0;
    for (;;) {
      // Shared by every waiter, so a second update waits on the lock itself
      // rather than failing to open the file.
      plat::FileHandle h = plat::OpenRead(path_.c_str());
      if (h == plat::kInvalidFile) {
        // The reason of the open, unless it was that nothing is there.
        int why = plat::LastError();
        // A folder, a device or a link to nothing never becomes a lock file:
        // refused at once rather than waited for.
        uint32_t attr = plat::PathAttributes(path_.c_str());
        if (attr != plat::kNoAttributes &&
            ((attr & (plat::kAttrDirectory | plat::kAttrDevice)) || attr == plat::kAttrReparsePoint)) {
          KeepError(why);
          Forget();
          return kErrCreate;
        }
        // Registered as it is made: a build killed before it holds the
        // lock leaves no lock file that nobody owns.
        int slot = -1;
        plat::FileHandle made = plat::CreateNewTemporary(path_.c_str(), &slot);
        if (made != plat::kInvalidFile) {
          plat::CloseFile(made);
          plat::UnregisterTemporary(slot_);
          slot_ = slot;
          continue;  // now open it as every waiter does
        }
        if (!why || plat::IsNotFoundError(why)) why = plat::LastError();
        // There, but not to be opened: being made by another; wait. Not
        // there and not to be made: the folder refuses it (after a retry,
        // for a holder that removed it between the two calls).
        bool there = plat::PathAttributes(path_.c_str()) != plat::kNoAttributes;
        plat::SetLastError(why);
        if ((!there && ++missing > 3) || (there && ++refused > kLockBusyMs / kLockPollMs)) {
          KeepError(why);
          Forget();
          return kErrCreate;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kLockPollMs));
        continue;
      }
      if (!plat::LockFile(h)) {
        KeepLastError();
        plat::CloseFile(h);
        Forget();
        return kErrCreate;
      }
      plat::FileId held{}, named{};
      int saved = plat::LastError();
      bool same = plat::FileIdentity(h, &held) && plat::PathIdentity(path_.c_str(), &named) && held == named;
      plat::SetLastError(saved);
      if (same) {
        file_ = h;
        if (slot_ < 0) slot_ = plat::RegisterTemporary(path_.c_str());
        return kOk;
      }
      plat::CloseFile(h);  // removed by the holder before we got it: again
    }
  }
  bool Identity(plat::FileId* id) const { return file_ != plat::kInvalidFile && plat::FileIdentity(file_, id); }

  // A lock file this build made but never held: another waiter may hold it.
  void Forget() {
    plat::UnregisterTemporary(slot_);
    slot_ = -1;
  }

  void Release() {
    if (file_ == plat::kInvalidFile) {
      Forget();
      return;
    }
    plat::UnregisterTemporary(slot_);
    // Removed while still locked where the system allows it; else (Win32)
    // after closing, unless a waiter holds it open by then.
    bool gone = plat::DeletePath(path_.c_str());
    plat::CloseFile(file_);
    file_ = plat::kInvalidFile;
    if (!gone) plat::DeletePath(path_.c_str());
  }

 private:
  std::string path_;
  plat::FileHandle file_ = plat::kInvalidFile;
  int slot_ = -1;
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

// kErrCreate for an archive path that names a folder or a device, with the
// system's reason (a folder: the refused open for writing; nothing is opened
// for a device).
uint32_t NotAFile(const std::string& archive, uint32_t attr) {
  if (attr & plat::kAttrDirectory) {
    plat::FileHandle h = plat::OpenReadWrite(archive.c_str());
    if (h == plat::kInvalidFile) KeepLastError();
    else plat::CloseFile(h);
  }
  return kErrCreate;
}

uint32_t MakeArchive(const Job& job) {
  zipfmt::ReadTimeZone();
  const std::string archive = job.archive;
  const std::string full = FullPathOf(archive);
  if (full.empty()) {
    KeepLastError();
    return kErrCreate;
  }
  uint32_t attr = plat::PathAttributes(archive.c_str());
  if (attr != plat::kNoAttributes && (attr & (plat::kAttrDirectory | plat::kAttrDevice)))
    return NotAFile(archive, attr);

  ArchiveLock lock;
  uint32_t rc = kOk;
  if (job.add && (rc = lock.Take(archive)) != kOk) return rc;

  // Whatever is at the path must be a readable archive; it stays untouched.
  Exclusions exclude;
  ZipReader old;
  bool haveOld = false;
  attr = plat::PathAttributes(archive.c_str());
  if (attr != plat::kNoAttributes) {
    if (attr & (plat::kAttrDirectory | plat::kAttrDevice)) return NotAFile(archive, attr);
    std::string why;
    if (!old.Open(archive.c_str(), 0, kToEnd, &why)) return kErrNotZip;
    haveOld = job.add;
    plat::FileId id{};
    if (plat::PathIdentity(archive.c_str(), &id)) exclude.files.push_back(id);
  }

  Temporary temp;
  if (!temp.Create(archive)) {
    KeepLastError();
    return kErrCreate;
  }
  plat::FileId id{};
  if (plat::FileIdentity(temp.File(), &id)) exclude.files.push_back(id);
  if (lock.Identity(&id)) exclude.files.push_back(id);
  exclude.haveFolder = plat::PathIdentity(plat::FolderOf(full).c_str(), &exclude.folder);

  // The walk goes on beside the pipeline, which packs what it has found so
  // far. A walk that fails fails the job, whatever was packed meanwhile.
  SourceStream sources(job.names.data(), job.names.size(), job.recurse, job.mask, exclude);
  auto walked = [&sources](uint32_t result) {
    if (result != kOk) sources.Stop();
    uint32_t walk = sources.Finish();
    if (walk == kOk || (result != kOk && walk == kErrCancelled)) return result;
    KeepLastError();
    return walk;
  };

  ZipWriter writer(temp.File());
  if ((rc = writer.Init()) != kOk) return walked(rc);

  uint32_t done = 0;
  auto step = [&]() { return job.progress && job.progress(done) != 0; };
  std::string comment;
  if (haveOld) {
    // What replaces an old entry is known once the walk is done.
    if ((rc = walked(kOk)) != kOk) return rc;
    if (step()) return kErrCancelled;
    std::unordered_set<std::string> replaced;
    for (const Source& s : sources.All()) replaced.insert(EntryKey(s.entry));
    for (size_t i = 0; i < old.Entries().size(); ++i) {
      if (replaced.count(EntryKey(old.Entries()[i].name))) continue;
      if ((rc = writer.AddCopy(old, i)) != kOk) {
        KeepLastError();
        return rc;
      }
      ++done;
      if (step()) return kErrCancelled;
    }
    comment = old.Comment();
  } else if (step()) {
    return walked(kErrCancelled);
  }

  PipelineJob pj;
  pj.level = job.level;
  pj.jobs = JobCount();
  pj.exclude = exclude.files;
  pj.entryDone = [&]() {
    ++done;
    return step();
  };
  pj.pieceDone = step;
  if ((rc = walked(WriteSources(&writer, &sources, pj))) != kOk) return rc;
  if ((rc = writer.Finish(comment)) != kOk || !temp.Close()) {
    KeepLastError();
    return rc != kOk ? rc : kErrWrite;
  }
  old.Close();  // the old file must not be open while it is replaced
  if (!temp.MoveTo(archive)) {
    KeepLastError();
    return kErrWrite;
  }
  return kOk;
}

}  // namespace

}  // namespace pack

extern "C" {

uint32_t PACK_CALL GetZipDllVersion(void) { return pack::kVersion; }

uint32_t PACK_CALL ZipDllExec(PackWord* request) {
  if (!request) return pack::kErrRequest;
  if (request[pack::kPackVersion] != pack::kVersion) return pack::kErrVersion;
  // Whatever the standard library throws (a failed allocation, a thread
  // the system refuses) ends here, after every handle, worker and the
  // temporary have been released on the way out.
  pack::KeptError() = 0;
  uint32_t rc = pack::kErrMemory;
  try {
    pack::Job job;
    rc = pack::Parse(request, &job);
    if (rc == pack::kOk) rc = pack::MakeArchive(job);
  } catch (...) {
    rc = pack::kErrMemory;
  }
  // The cleanup on the way out must not hide the reason of the failure.
  if (rc != pack::kOk && pack::KeptError()) plat::SetLastError(pack::KeptError());
  return rc;
}

}  // extern "C"
