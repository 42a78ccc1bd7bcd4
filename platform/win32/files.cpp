// Files: open, read, write, size, position, close; delete, rename; folders
// made and removed; attributes and times.
//
// Divisions
//   1. opening    - OpenRead, CreateAlways, CreateNew, OpenReadWrite
//   2. data       - copying between files (the data calls are shared: common/)
//   3. names      - DeletePath, MovePath, FinalTarget, MayReplace, CreateFolder,
//                   RemoveFolder
//   4. attributes - PathAttributes, PathModTime, SetPathModTime

#include <string>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

// Every failure keeps the system's reason.
bool Kept(bool ok) {
  if (!ok) common::KeepErrno();
  return ok;
}

bool BadArgument() {
  common::KeepError(ERROR_INVALID_PARAMETER);
  return false;
}

FileHandle OpenAs(const char* path, OpenKind kind) {
  if (!path || !*path) {
    BadArgument();
    return kInvalidFile;
  }
  FileHandle h = Sys().open(path, kind);
  if (h == kInvalidFile) common::KeepErrno();
  return h;
}

}  // namespace

// ---------------------------------------------------------------- 1. opening

FileHandle OpenRead(const char* path) { return OpenAs(path, kOpenRead); }

FileHandle OpenReadSized(const char* path, uint64_t* size) {
  if (!size) {
    BadArgument();
    return kInvalidFile;
  }
  FileHandle h = OpenAs(path, kOpenRead);
  if (h == kInvalidFile || FileSize(h, size)) return h;
  DWORD why = GetLastError();
  CloseFile(h);
  common::KeepError(static_cast<int>(why));
  return kInvalidFile;
}

FileHandle CreateAlways(const char* path) { return OpenAs(path, kOpenCreateAlways); }

FileHandle CreateNew(const char* path) { return OpenAs(path, kOpenCreateNew); }

FileHandle OpenReadWrite(const char* path) { return OpenAs(path, kOpenReadWrite); }

// ---------------------------------------------------------------- 2. data

void backend::ForgetFile(FileHandle) {}

backend::Copy backend::CopyBetweenFiles(FileHandle, FileHandle, uint32_t, uint32_t*) {
  return kNotHere;  // the shared body copies through its buffer
}

// ---------------------------------------------------------------- 3. names

bool DeletePath(const char* path) {
  if (!path || !*path) return BadArgument();
  return Kept(Sys().remove(path));
}

bool MovePath(const char* from, const char* to) {
  if (!from || !*from || !to || !*to) return BadArgument();
  return Kept(Sys().rename(from, to));
}

uint32_t FinalTarget(const char* path, char* buf, uint32_t size) {
  if (!path || !*path || !buf) {
    BadArgument();
    return 0;
  }
  return common::CopyOut(path, buf, size);
}

bool MayReplace(const char* path) {
  if (!path || !*path) return BadArgument();
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD why = GetLastError();
    if (why == ERROR_FILE_NOT_FOUND) return true;
    common::KeepError(static_cast<int>(why));
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    common::KeepError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The table's open takes files on disk only: a device is never replaced.
  FileHandle h = Sys().open(path, kOpenReadWrite);
  if (h == kInvalidFile) return Kept(false);
  Sys().close(h);
  return true;
}

bool CreateFolder(const char* path) {
  if (!path || !*path) return BadArgument();
  return Kept(CreateDirectoryA(path, nullptr) != 0);
}

bool RemoveFolder(const char* path) {
  if (!path || !*path) return BadArgument();
  return Kept(RemoveDirectoryA(path) != 0);
}

// ---------------------------------------------------------------- 4. attributes

uint32_t PathAttributes(const char* path) {
  if (!path || !*path) {
    BadArgument();
    return kNoAttributes;
  }
  // INVALID_FILE_ATTRIBUTES is kNoAttributes; the bits are the platform's own,
  // and a link's are joined by those of what it points at, as in listings.
  DWORD attr = GetFileAttributesA(path);
  if (attr == INVALID_FILE_ATTRIBUTES) {
    common::KeepErrno();
    return kNoAttributes;
  }
  if (!(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return attr;
  return common::Guarded(static_cast<uint32_t>(attr), [&]() -> uint32_t {
    std::wstring wide;
    if (!win32::Widen(path, CP_ACP, &wide)) return attr;
    return win32::ResolveLinkAttributes(wide, attr);
  });
}

bool PathModTime(const char* path, int64_t* unixSeconds) {
  if (!path || !*path || !unixSeconds) return BadArgument();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!Kept(GetFileAttributesExA(path, GetFileExInfoStandard, &data) != 0)) return false;
  *unixSeconds = win32::UnixFromFileTime(data.ftLastWriteTime);
  return true;
}

bool SetPathModTime(const char* path, int64_t unixSeconds) {
  FILETIME ft;
  if (!path || !*path || !win32::FileTimeFromUnix(unixSeconds, &ft)) return BadArgument();
  // Backup semantics so that a folder opens too.
  HANDLE h = CreateFileA(path, FILE_WRITE_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Kept(false);
  bool ok = Kept(SetFileTime(h, nullptr, nullptr, &ft) != 0);
  CloseHandle(h);
  return ok;
}

}  // namespace plat
