// Anchored folders: writing below a folder one component at a time, relative
// to an open descriptor, never following a link (openat with O_NOFOLLOW and
// O_DIRECTORY per component).
//
// Divisions
//   1. names   - one component, checked
//   2. folders - OpenFolder, OpenSubFolder, CloseFolder
//   3. entries - CreateFileIn, AttributesIn, SetModTimeIn

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. names

// One component: not empty, no separator of either kind, not "." or "..".
bool IsComponent(const char* name) {
  if (!name || !*name) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\") == nullptr;
}

int Fd(FolderHandle h) { return static_cast<int>(h); }

template <typename T>
T Fail(T failure, int code) {
  common::KeepError(code);
  return failure;
}

template <typename T>
T FailErrno(T failure) {
  common::KeepErrno();
  return failure;
}

int OpenFolderAt(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// ---------------------------------------------------------------- 2. folders

FolderHandle OpenFolder(const char* path) {
  if (!path || !*path) return Fail(kInvalidFolder, EINVAL);
  return common::Guarded(kInvalidFolder, [&] {
    std::string native = posix::Resolve(path, false);
    int fd;
    do {
      fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? FailErrno(kInvalidFolder) : static_cast<FolderHandle>(fd);
  });
}

FolderHandle OpenSubFolder(FolderHandle parent, const char* name, bool create) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(kInvalidFolder, EINVAL);
  int fd = OpenFolderAt(Fd(parent), name);
  if (fd < 0 && errno == ENOENT && create) {
    // Made by someone else meanwhile is fine: the open below checks what is there.
    if (::mkdirat(Fd(parent), name, 0777) != 0 && errno != EEXIST) return FailErrno(kInvalidFolder);
    fd = OpenFolderAt(Fd(parent), name);
  }
  // A link there gives ELOOP and a file ENOTDIR: neither is entered.
  return fd < 0 ? FailErrno(kInvalidFolder) : static_cast<FolderHandle>(fd);
}

void CloseFolder(FolderHandle h) {
  if (h != kInvalidFolder) ::close(Fd(h));
}

// ---------------------------------------------------------------- 3. entries

namespace {

// The bits a listing gives an entry called name with status st.
uint32_t BitsOf(const char* name, const struct stat& st, bool isLink) {
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode))
    attr |= kAttrDirectory;
  else if (!S_ISREG(st.st_mode))
    attr |= kAttrDevice;
  if (name[0] == '.') attr |= kAttrHidden;  // "." and ".." are no component
  if (!(st.st_mode & S_IWUSR)) attr |= kAttrReadOnly;
  if (isLink) attr |= kAttrReparsePoint;
  return attr ? attr : static_cast<uint32_t>(kAttrNormal);
}

int CreateNewAt(int parent, const char* name) {
  int fd;
  do {
    fd = ::openat(parent, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

FileHandle CreateFileIn(FolderHandle parent, const char* name, bool replace) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(kInvalidFile, EINVAL);
  // O_EXCL never follows a link, dangling or not. Replacing removes what is
  // there (a file or a link, never a folder) and makes a new file; a few
  // rounds, in case another process puts something back in between.
  for (int round = 0; round < 4; ++round) {
    int fd = CreateNewAt(Fd(parent), name);
    if (fd >= 0) return static_cast<FileHandle>(fd);
    if (errno != EEXIST || !replace) return FailErrno(kInvalidFile);
    struct stat st;
    if (::fstatat(Fd(parent), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      return Fail(kInvalidFile, EISDIR);
    if (::unlinkat(Fd(parent), name, 0) != 0 && errno != ENOENT) return FailErrno(kInvalidFile);
  }
  return Fail(kInvalidFile, EEXIST);
}

uint32_t AttributesIn(FolderHandle parent, const char* name) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(kNoAttributes, EINVAL);
  return common::Guarded(kNoAttributes, [&] {
    struct stat st;
    if (::fstatat(Fd(parent), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(kNoAttributes);
    if (!S_ISLNK(st.st_mode)) return BitsOf(name, st, false);
    // A link: its own bit, and what it points at when that is there.
    struct stat target;
    if (::fstatat(Fd(parent), name, &target, 0) != 0) return static_cast<uint32_t>(kAttrReparsePoint);
    return BitsOf(name, target, true);
  });
}

bool SetModTimeIn(FolderHandle parent, const char* name, int64_t unixSeconds) {
  if (parent == kInvalidFolder || !IsComponent(name)) return Fail(false, EINVAL);
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  if (::utimensat(Fd(parent), name, times, AT_SYMLINK_NOFOLLOW) != 0) return FailErrno(false);
  return true;
}

}  // namespace plat
