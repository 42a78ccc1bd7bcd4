// The fault table and the small services around it.
//
// Divisions
//   1. default system calls  - CreateFileA and the rest, behind the table
//   2. the table             - the backend's default table
//   3. characters, strings   - IsLeadByte, UTF-16 conversion, file times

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

struct OpenFlags {
  DWORD access, share, disposition;
};

// Writers share deletion only, so that an interrupt can remove a temporary
// that another thread is still writing (it goes when the process ends).
bool FlagsOf(int kind, OpenFlags* f) {
  switch (kind) {
    case kOpenRead: *f = {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING}; return true;
    case kOpenCreateAlways: *f = {GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_ALWAYS}; return true;
    case kOpenCreateNew: *f = {GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW}; return true;
    case kOpenReadWrite:
      *f = {GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, OPEN_EXISTING};
      return true;
    default: return false;
  }
}

// Reading a device, a pipe or the console could wait for ever, and writing
// to one (NUL) would report a file that was never made: none of them is a
// file, so each is refused, as FIFOs and devices are on POSIX.
HANDLE OnlyDiskFiles(HANDLE h) {
  if (h == INVALID_HANDLE_VALUE) return h;
  if (GetFileType(h) == FILE_TYPE_DISK) return h;
  CloseHandle(h);
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return INVALID_HANDLE_VALUE;
}

FileHandle SysOpen(const char* nativePath, int kind) {
  OpenFlags f;
  if (!FlagsOf(kind, &f)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidFile;
  }
  HANDLE h = CreateFileA(nativePath, f.access, f.share, nullptr, f.disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // INVALID_HANDLE_VALUE is (HANDLE)-1, so it becomes kInvalidFile.
  return reinterpret_cast<FileHandle>(OnlyDiskFiles(h));
}

int64_t SysRead(FileHandle h, void* buf, uint32_t size) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(h), buf, size, &got, nullptr)) return -1;
  return got;
}

// A synchronous handle reads at the offset given; several threads may do so at once.
int64_t SysReadAt(FileHandle h, void* buf, uint32_t size, uint64_t pos) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(pos);
  at.OffsetHigh = static_cast<DWORD>(pos >> 32);
  DWORD got = 0;
  if (!ReadFile(AsHandle(h), buf, size, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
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
  if (from < kSeekBegin || from > kSeekEnd) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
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

// The volume's free space as the caller may use it (quotas included). The
// call wants a folder: a file stands for the folder that holds it.
bool SysFreeSpace(const char* nativePath, uint64_t* bytes) {
  std::string folder = nativePath;
  DWORD attr = GetFileAttributesA(nativePath);
  if (attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY)) {
    size_t cut = folder.find_last_of("\\/");
    folder = cut == std::string::npos ? "." : folder.substr(0, cut + 1);
  }
  ULARGE_INTEGER avail;
  if (!GetDiskFreeSpaceExA(folder.c_str(), &avail, nullptr, nullptr)) return false;
  *bytes = avail.QuadPart;
  return true;
}

int64_t SysAffinity() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return -1;
  int64_t count = 0;
  for (; process; process &= process - 1) ++count;
  return count;
}

// Named one by one: the entries the POSIX body alone uses stay unset.
SysTable MakeDefaultTable() {
  SysTable t = {};
  t.alloc = SysAlloc;
  t.release = SysRelease;
  t.open = SysOpen;
  t.read = SysRead;
  t.write = SysWrite;
  t.size = SysSize;
  t.seek = SysSeek;
  t.close = SysClose;
  t.remove = SysRemove;
  t.rename = SysRename;
  t.freeSpace = SysFreeSpace;
  t.affinity = SysAffinity;
  t.readAt = SysReadAt;
  return t;
}

}  // namespace

// ---------------------------------------------------------------- 2. the table

const SysTable& backend::DefaultTable() {
  static const SysTable table = MakeDefaultTable();
  return table;
}

// ---------------------------------------------------------------- 3. characters, strings

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

namespace win32 {

HANDLE OpenWide(const wchar_t* path, int kind) {
  OpenFlags f;
  if (!FlagsOf(kind, &f)) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = OnlyDiskFiles(CreateFileW(path, f.access, f.share, nullptr, f.disposition,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (h == INVALID_HANDLE_VALUE) common::KeepErrno();
  return h;
}

bool Widen(const char* text, UINT cp, std::wstring* out) {
  if (!text) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return false;
  }
  out->clear();
  if (!*text) return true;
  DWORD flags = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
  int n = MultiByteToWideChar(cp, flags, text, -1, nullptr, 0);
  if (n <= 0) {
    common::KeepErrno();
    return false;
  }
  out->resize(static_cast<size_t>(n));
  if (MultiByteToWideChar(cp, flags, text, -1, &(*out)[0], n) != n) {
    common::KeepErrno();
    return false;
  }
  out->resize(static_cast<size_t>(n - 1));  // without the zero
  return true;
}

bool Narrow(const wchar_t* text, UINT cp, std::string* out, bool* lossy) {
  if (lossy) *lossy = false;
  out->clear();
  if (!text || !*text) return text != nullptr;
  // UTF-8 holds every character, and the call takes no default for it.
  BOOL usedDefault = FALSE;
  BOOL* ask = cp == CP_UTF8 ? nullptr : &usedDefault;
  DWORD flags = cp == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(cp, flags, text, -1, nullptr, 0, nullptr, ask);
  if (n <= 0) {
    common::KeepErrno();
    return false;
  }
  out->resize(static_cast<size_t>(n));
  if (WideCharToMultiByte(cp, flags, text, -1, &(*out)[0], n, nullptr, ask) != n) {
    common::KeepErrno();
    return false;
  }
  out->resize(static_cast<size_t>(n - 1));
  if (lossy) *lossy = usedDefault != FALSE;
  return true;
}

uint32_t ResolveLinkAttributes(const std::wstring& path, DWORD own) {
  if (!(own & FILE_ATTRIBUTE_REPARSE_POINT)) return own;
  // Opened through the link: what it points at, or nothing.
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kAttrReparsePoint;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (!ok) return kAttrReparsePoint;
  return (info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) | kAttrReparsePoint;
}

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
