// What a file is and what may be done with it: identity, locks, free space
// and the mode of a program.
//
// Divisions
//   1. identity   - FileIdentity, PathIdentity (device and inode)
//   2. locks      - LockFile, UnlockFile (flock)
//   3. space      - FreeSpace (through the table)
//   4. modes      - MarkExecutable (0777 & ~umask), TakeModeOf

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

using common::Fail;
using common::FailErrno;

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

// ---------------------------------------------------------------- 1. identity

namespace {

// A static object, not a leaked one: a module holding its own copy of the
// layer is unloaded with it.
struct KeptIds {
  std::mutex lock;
  std::map<FileHandle, FileId> ids;  // few at a time; no hash table in the companions
  bool alive = true;
  ~KeptIds() { alive = false; }
};

KeptIds& KeptIdentities() {
  static KeptIds kept;
  return kept;
}

}  // namespace

posix::OpenedStatus& posix::LastOpened() {
  static thread_local OpenedStatus seen;
  return seen;
}

void posix::KeepIdentity(FileHandle h, const FileId& id) {
  common::Guarded(false, [&] {
    KeptIds& k = KeptIdentities();
    std::lock_guard<std::mutex> hold(k.lock);
    if (k.alive) k.ids[h] = id;
    return true;
  });
}

bool posix::KeptIdentity(FileHandle h, FileId* id) {
  KeptIds& k = KeptIdentities();
  std::lock_guard<std::mutex> hold(k.lock);
  if (!k.alive) return false;
  auto it = k.ids.find(h);
  if (it == k.ids.end()) return false;
  *id = it->second;
  return true;
}

void posix::ForgetIdentity(FileHandle h) {
  KeptIds& k = KeptIdentities();
  std::lock_guard<std::mutex> hold(k.lock);
  if (k.alive) k.ids.erase(h);
}

void backend::ForgetFile(FileHandle h) { posix::ForgetIdentity(h); }

bool FileIdentity(FileHandle h, FileId* id) {
  if (h == kInvalidFile || !id) return Fail(EINVAL);
  // Measured at open, for handles this layer opened: the identity of an open
  // file never changes.
  if (posix::KeptIdentity(h, id)) return true;
  struct stat st;
  if (!Sys().fileStatus(h, &st)) return FailErrno();
  *id = IdOf(st);
  return true;
}

bool PathIdentity(const char* path, FileId* id) {
  if (!path || !*path || !id) return Fail(EINVAL);
  return common::Guarded(false, [&] {
    struct stat st;
    if (!posix::Status(posix::Resolve(path, false), true, &st)) return FailErrno();
    *id = IdOf(st);
    return true;
  });
}

// ---------------------------------------------------------------- 2. locks

namespace {

bool Flock(FileHandle h, bool take) {
  if (h == kInvalidFile) return Fail(EINVAL);
  return Sys().lock(h, take) || FailErrno();
}

}  // namespace

bool LockFile(FileHandle h) { return Flock(h, true); }

bool TryLockFile(FileHandle h) {
  if (h == kInvalidFile) return Fail(EINVAL);
  return Sys().tryLock(h) || FailErrno();
}

bool UnlockFile(FileHandle h) { return Flock(h, false); }

// ---------------------------------------------------------------- 3. space

bool FreeSpace(const char* path, uint64_t* bytes) {
  if (!path || !*path || !bytes) return Fail(EINVAL);
  return common::Guarded(false, [&] {
    uint64_t avail = 0;
    if (!Sys().freeSpace(posix::Resolve(path, false).c_str(), &avail)) return FailErrno();
    *bytes = avail;
    return true;
  });
}

// ---------------------------------------------------------------- 4. modes

namespace {

// The process's umask without changing it (umask() itself sets it, which
// another thread creating a file at that moment would see): the kernel
// reports it in /proc since Linux 4.7; else the set-and-restore.
mode_t CurrentUmask() {
  FileHandle h = Sys().open("/proc/self/status", kOpenRead);
  if (h != kInvalidFile) {
    char text[4096];
    int64_t n = Sys().read(h, text, sizeof text - 1);
    Sys().close(h);
    if (n > 0) {
      text[n] = '\0';
      const char* at = std::strstr(text, "\nUmask:");
      char* end = nullptr;
      const unsigned long mask = at ? std::strtoul(at + 7, &end, 8) : 0;
      if (at && end != at + 7) return static_cast<mode_t>(mask & 0777);
    }
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

bool MarkExecutable(FileHandle h) {
  if (h == kInvalidFile) return Fail(EINVAL);
  if (!Sys().setMode(h, 0777u & ~static_cast<uint32_t>(CurrentUmask()))) return FailErrno();
  return true;
}

bool TakeModeOf(const char* path, FileHandle h) {
  if (h == kInvalidFile || !path || !*path) return Fail(EINVAL);
  return common::Guarded(false, [&] {
    struct stat st;
    if (!posix::Status(posix::Resolve(path, false), true, &st)) return FailErrno();
    // The permission bits only: a new file never takes set-id bits.
    if (!Sys().setMode(h, static_cast<uint32_t>(st.st_mode) & 0777u)) return FailErrno();
    return true;
  });
}

}  // namespace plat
