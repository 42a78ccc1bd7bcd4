// The fault table and the small services around it.
//
// Divisions
//   1. default system calls  - CreateFileA and the rest, behind the table
//   2. the table             - the backend's default table
//   3. characters, strings   - IsLeadByte, file times

#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. default system calls

namespace {

HANDLE AsHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

void* SysAlloc(size_t size) { return std::calloc(size ? size : 1, 1); }

void SysRelease(void* block) { std::free(block); }

FileHandle SysOpen(const char* nativePath, int kind) {
  DWORD access, share = 0, disposition;
  switch (kind) {
    case kOpenRead:
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
      disposition = OPEN_EXISTING;
      break;
    case kOpenCreateAlways: access = GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
    case kOpenCreateNew: access = GENERIC_WRITE; disposition = CREATE_NEW; break;
    case kOpenReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = OPEN_EXISTING;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return kInvalidFile;
  }
  HANDLE h = CreateFileA(nativePath, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  // INVALID_HANDLE_VALUE is (HANDLE)-1, so it becomes kInvalidFile.
  return reinterpret_cast<FileHandle>(h);
}

int64_t SysRead(FileHandle h, void* buf, uint32_t size) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(h), buf, size, &got, nullptr)) return -1;
  return got;
}

int64_t SysWrite(FileHandle h, const void* buf, uint32_t size) {
  DWORD put = 0;
  if (!WriteFile(AsHandle(h), buf, size, &put, nullptr)) return -1;
  return put;
}

bool SysSize(FileHandle h, uint64_t* size) {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(AsHandle(h), &li)) return false;
  *size = static_cast<uint64_t>(li.QuadPart);
  return true;
}

bool SysSeek(FileHandle h, int64_t move, int from, uint64_t* pos) {
  if (from < kSeekBegin || from > kSeekEnd) return false;
  // kSeek* have the values of FILE_BEGIN, FILE_CURRENT and FILE_END.
  LARGE_INTEGER distance, at;
  distance.QuadPart = move;
  if (!SetFilePointerEx(AsHandle(h), distance, &at, static_cast<DWORD>(from))) return false;
  if (pos) *pos = static_cast<uint64_t>(at.QuadPart);
  return true;
}

bool SysClose(FileHandle h) { return CloseHandle(AsHandle(h)) != 0; }

bool SysRemove(const char* nativePath) { return DeleteFileA(nativePath) != 0; }

bool SysRename(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

const SysTable kDefaultSys = {SysAlloc, SysRelease, SysOpen,   SysRead,   SysWrite, SysSize,
                              SysSeek,  SysClose,   SysRemove, SysRename, nullptr};

}  // namespace

// ---------------------------------------------------------------- 2. the table

const SysTable& backend::DefaultTable() { return kDefaultSys; }

// ---------------------------------------------------------------- 3. characters, strings

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

namespace win32 {

namespace {
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kEpochDelta = 11644473600;  // seconds from 1601 to 1970
}  // namespace

int64_t UnixFromFileTime(const FILETIME& ft) {
  int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) |
                                       ft.dwLowDateTime);
  return ticks / kTicksPerSecond - kEpochDelta;  // ticks >= 0: division rounds down
}

bool FileTimeFromUnix(int64_t unixSeconds, FILETIME* ft) {
  if (unixSeconds < -kEpochDelta || unixSeconds > INT64_MAX / kTicksPerSecond - kEpochDelta)
    return false;
  uint64_t ticks = static_cast<uint64_t>(unixSeconds + kEpochDelta) * kTicksPerSecond;
  ft->dwLowDateTime = static_cast<DWORD>(ticks);
  ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

}  // namespace win32
}  // namespace plat
