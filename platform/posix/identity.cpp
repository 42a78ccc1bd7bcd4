// What a file is and what may be done with it: identity, locks, free space
// and the mode of a program.
//
// Divisions
//   1. identity   - FileIdentity, PathIdentity (device and inode)
//   2. locks      - LockFile, UnlockFile (flock)
//   3. space      - FreeSpace (through the table)
//   4. modes      - MarkExecutable (0777 & ~umask)

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

int Fd(FileHandle h) { return static_cast<int>(h); }

bool Fail(int code) {
  common::KeepError(code);
  return false;
}

bool FailErrno() {
  common::KeepErrno();
  return false;
}

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

// ---------------------------------------------------------------- 1. identity

bool FileIdentity(FileHandle h, FileId* id) {
  if (h == kInvalidFile || !id) return Fail(EINVAL);
  struct stat st;
  if (::fstat(Fd(h), &st) != 0) return FailErrno();
  *id = IdOf(st);
  return true;
}

bool PathIdentity(const char* path, FileId* id) {
  if (!path || !*path || !id) return Fail(EINVAL);
  return common::Guarded(false, [&] {
    struct stat st;
    if (::stat(posix::Resolve(path, false).c_str(), &st) != 0) return FailErrno();
    *id = IdOf(st);
    return true;
  });
}

// ---------------------------------------------------------------- 2. locks

namespace {

bool Flock(FileHandle h, int op) {
  if (h == kInvalidFile) return Fail(EINVAL);
  int r;
  do {
    r = ::flock(Fd(h), op);
  } while (r != 0 && errno == EINTR);
  return r == 0 || FailErrno();
}

}  // namespace

bool LockFile(FileHandle h) { return Flock(h, LOCK_EX); }

bool UnlockFile(FileHandle h) { return Flock(h, LOCK_UN); }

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
  int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n > 0) {
      text[n] = '\0';
      const char* at = std::strstr(text, "\nUmask:");
      unsigned mask = 0;
      if (at && std::sscanf(at + 7, "%o", &mask) == 1) return static_cast<mode_t>(mask & 0777);
    }
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

}  // namespace

bool MarkExecutable(FileHandle h) {
  if (h == kInvalidFile) return Fail(EINVAL);
  if (::fchmod(Fd(h), static_cast<mode_t>(0777 & ~CurrentUmask())) != 0) return FailErrno();
  return true;
}

}  // namespace plat
