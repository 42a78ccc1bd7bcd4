// The fault table and the small services around it.
//
// Divisions
//   1. default system calls  - the real calls behind the table
//   2. the table             - Sys(), DefaultSys()
//   3. memory                - Alloc, Free
//   4. characters, strings   - IsSeparator, IsLeadByte, Native, Upper, CopyOut

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

const SysTable kDefaultSys = {SysAlloc, SysRelease, SysOpen,   SysRead,   SysWrite,     SysSize,
                              SysSeek,  SysClose,   SysRemove, SysRename, SysOpenFolder};

SysTable g_live = kDefaultSys;

}  // namespace

// ---------------------------------------------------------------- 2. the table

SysTable& Sys() { return g_live; }

const SysTable& DefaultSys() { return kDefaultSys; }

// ---------------------------------------------------------------- 3. memory

void* Alloc(size_t size) { return Sys().alloc(size); }

void Free(void* block) {
  if (block) Sys().release(block);
}

// ---------------------------------------------------------------- 4. characters, strings

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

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

uint32_t CopyOut(const std::string& s, char* buf, uint32_t size) {
  if (s.size() >= UINT32_MAX) return 0;
  uint32_t len = static_cast<uint32_t>(s.size());
  if (!buf || size < len + 1) return len + 1;
  std::memcpy(buf, s.data(), len);
  buf[len] = '\0';
  return len;
}

}  // namespace posix
}  // namespace plat
