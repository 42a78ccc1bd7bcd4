// Files: open, read, write, size, position, close; delete, rename; folders
// made and removed; attributes and times.
//
// Divisions
//   1. opening    - OpenRead, CreateAlways, CreateNew, OpenReadWrite
//   2. data       - copying between files (the data calls are shared: common/)
//   3. names      - DeletePath, MovePath, CreateFolder, RemoveFolder
//   4. attributes - PathAttributes, PathModTime, SetPathModTime

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {


FileHandle OpenAs(const char* path, OpenKind kind, bool forCreate) {
  if (!path || !*path) return kInvalidFile;
  std::string native = posix::Resolve(path, forCreate);
  return Sys().open(native.c_str(), kind);
}

// The last component of a native path ("" for the root).
std::string LastComponent(const std::string& native) {
  size_t end = native.find_last_not_of('/');
  if (end == std::string::npos) return "";
  size_t start = native.rfind('/', end);
  start = start == std::string::npos ? 0 : start + 1;
  return native.substr(start, end + 1 - start);
}

}  // namespace

// ---------------------------------------------------------------- 1. opening

FileHandle OpenRead(const char* path) { return OpenAs(path, kOpenRead, false); }

FileHandle CreateAlways(const char* path) { return OpenAs(path, kOpenCreateAlways, true); }

FileHandle CreateNew(const char* path) { return OpenAs(path, kOpenCreateNew, true); }

FileHandle OpenReadWrite(const char* path) { return OpenAs(path, kOpenReadWrite, false); }

// ---------------------------------------------------------------- 2. data

backend::Copy backend::CopyBetweenFiles(FileHandle in, FileHandle out, uint32_t size,
                                         uint32_t* copied) {
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = ::copy_file_range(static_cast<int>(in), nullptr, static_cast<int>(out), nullptr,
                                  size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                               errno == EOPNOTSUPP || errno == EBADF || errno == EPERM))
      return kNotHere;  // not between these files: the caller copies through its buffer
    if (n <= 0) {
      *copied = done;
      return n == 0 ? kCopied : kFailed;  // an early end reports what went across
    }
    done += static_cast<uint32_t>(n);
  }
  *copied = done;
  return kCopied;
}

// ---------------------------------------------------------------- 3. names

bool DeletePath(const char* path) {
  if (!path || !*path) return false;
  return Sys().remove(posix::Resolve(path, false).c_str());
}

bool MovePath(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return false;
  std::string nativeFrom = posix::Resolve(from, false);
  std::string nativeTo = posix::Resolve(to, true);
  return Sys().rename(nativeFrom.c_str(), nativeTo.c_str());
}

bool CreateFolder(const char* path) {
  if (!path || !*path) return false;
  return ::mkdir(posix::Resolve(path, true).c_str(), 0777) == 0;
}

bool RemoveFolder(const char* path) {
  if (!path || !*path) return false;
  return ::rmdir(posix::Resolve(path, false).c_str()) == 0;
}

// ---------------------------------------------------------------- 4. attributes

namespace posix {

uint32_t AttributesOf(const std::string& name, const struct stat& st) {
  uint32_t attr = 0;
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (name.size() > 1 && name[0] == '.' && name != "..") attr |= kAttrHidden;
  if (!(st.st_mode & S_IWUSR)) attr |= kAttrReadOnly;
  return attr ? attr : kAttrNormal;
}

}  // namespace posix

uint32_t PathAttributes(const char* path) {
  if (!path || !*path) return kNoAttributes;
  std::string native = posix::Resolve(path, false);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0 && ::lstat(native.c_str(), &st) != 0) return kNoAttributes;
  return posix::AttributesOf(LastComponent(native), st);
}

bool PathModTime(const char* path, int64_t* unixSeconds) {
  if (!path || !*path || !unixSeconds) return false;
  struct stat st;
  if (::stat(posix::Resolve(path, false).c_str(), &st) != 0) return false;
  *unixSeconds = static_cast<int64_t>(st.st_mtime);
  return true;
}

bool SetPathModTime(const char* path, int64_t unixSeconds) {
  if (!path || !*path) return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(unixSeconds);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, posix::Resolve(path, false).c_str(), times, 0) == 0;
}

}  // namespace plat
