// The fault table and the small services around it.
//
// Divisions
//   1. default system calls  - the real calls behind the table
//   2. the table             - the backend's default table
//   3. characters, strings   - IsLeadByte, Native, Upper

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. default system calls

namespace {

void* SysAlloc(size_t size) { return std::calloc(size ? size : 1, 1); }

void SysRelease(void* block) { std::free(block); }

FileHandle SysOpen(const char* nativePath, int kind) {
  int flags = O_CLOEXEC;
  switch (kind) {
    case kOpenRead: flags |= O_RDONLY; break;
    case kOpenCreateAlways: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case kOpenCreateNew: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case kOpenReadWrite: flags |= O_RDWR; break;
    default: errno = EINVAL; return kInvalidFile;
  }
  int fd;
  do {
    fd = ::open(nativePath, flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return kInvalidFile;
  // A folder opens for reading here, but not on the other platform.
  struct stat st;
  if (kind == kOpenRead && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    errno = EISDIR;
    return kInvalidFile;
  }
  return fd;
}

int64_t SysRead(FileHandle h, void* buf, uint32_t size) {
  ssize_t n;
  do {
    n = ::read(static_cast<int>(h), buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

int64_t SysWrite(FileHandle h, const void* buf, uint32_t size) {
  ssize_t n;
  do {
    n = ::write(static_cast<int>(h), buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool SysSize(FileHandle h, uint64_t* size) {
  struct stat st;
  if (fstat(static_cast<int>(h), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool SysSeek(FileHandle h, int64_t move, int from, uint64_t* pos) {
  int whence = from == kSeekBegin ? SEEK_SET : from == kSeekCurrent ? SEEK_CUR : SEEK_END;
  if (from < kSeekBegin || from > kSeekEnd) return false;
  off_t at = ::lseek(static_cast<int>(h), static_cast<off_t>(move), whence);
  if (at < 0) return false;
  if (pos) *pos = static_cast<uint64_t>(at);
  return true;
}

// Not retried on EINTR: Linux has released the descriptor either way.
bool SysClose(FileHandle h) { return ::close(static_cast<int>(h)) == 0; }

bool SysRemove(const char* nativePath) { return ::unlink(nativePath) == 0; }

bool SysRename(const char* from, const char* to) { return ::rename(from, to) == 0; }

void* SysOpenFolder(const char* nativePath) { return ::opendir(nativePath); }

bool SysFreeSpace(const char* nativePath, uint64_t* bytes) {
  struct statvfs vfs;
  if (::statvfs(nativePath, &vfs) != 0) return false;
  *bytes = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
  return true;
}

const SysTable kDefaultSys = {SysAlloc, SysRelease, SysOpen,   SysRead,   SysWrite,     SysSize,
                              SysSeek,  SysClose,   SysRemove, SysRename, SysOpenFolder,
                              SysFreeSpace};

}  // namespace

// ---------------------------------------------------------------- 2. the table

const SysTable& backend::DefaultTable() { return kDefaultSys; }

// ---------------------------------------------------------------- 3. characters, strings

bool IsLeadByte(unsigned char) { return false; }

namespace posix {

std::string Native(const char* path) {
  std::string s = path ? path : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}


}  // namespace posix
}  // namespace plat
