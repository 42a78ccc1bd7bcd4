// What a file is and what may be done with it: identity, locks, free space
// and the mode of a program.
//
// Divisions
//   1. identity   - FileIdentity, PathIdentity (volume serial and file index)
//   2. locks      - LockFile, UnlockFile (LockFileEx)
//   3. space      - FreeSpace (through the table)
//   4. modes      - MarkExecutable, TakeModeOf (nothing to do)

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

HANDLE AsHandle(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

using common::Fail;
using common::FailErrno;

bool IdOf(HANDLE h, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return false;
  id->volume = info.dwVolumeSerialNumber;
  id->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- 1. identity

bool FileIdentity(FileHandle h, FileId* id) {
  if (h == kInvalidFile || !id) return Fail(ERROR_INVALID_PARAMETER);
  return IdOf(AsHandle(h), id) || FailErrno();
}

bool PathIdentity(const char* path, FileId* id) {
  if (!path || !*path || !id) return Fail(ERROR_INVALID_PARAMETER);
  // No access asked, so a file that another handle holds without sharing
  // (a package being written) still answers; folders need backup semantics.
  HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailErrno();
  bool ok = IdOf(h, id);
  if (!ok) common::KeepErrno();
  CloseHandle(h);
  return ok;
}

// ---------------------------------------------------------------- 2. locks

namespace {

// The lock covers one byte far past any data rather than the file: locks
// here are mandatory, and the holder's own other handles must still read
// and write the file, as with flock. Every locker takes the same byte.
OVERLAPPED LockPlace() {
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFFF0u;
  at.OffsetHigh = 0x7FFFFFFFu;
  return at;
}

}  // namespace

bool LockFile(FileHandle h) {
  if (h == kInvalidFile) return Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED at = LockPlace();
  return LockFileEx(AsHandle(h), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != 0 || FailErrno();
}

bool TryLockFile(FileHandle h) {
  if (h == kInvalidFile) return Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED at = LockPlace();
  return LockFileEx(AsHandle(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &at) != 0 ||
         FailErrno();
}

bool UnlockFile(FileHandle h) {
  if (h == kInvalidFile) return Fail(ERROR_INVALID_PARAMETER);
  OVERLAPPED at = LockPlace();
  return UnlockFileEx(AsHandle(h), 0, 1, 0, &at) != 0 || FailErrno();
}

// ---------------------------------------------------------------- 3. space

bool FreeSpace(const char* path, uint64_t* bytes) {
  if (!path || !*path || !bytes) return Fail(ERROR_INVALID_PARAMETER);
  return common::Guarded(false, [&] {
    uint64_t avail = 0;
    if (!Sys().freeSpace(path, &avail)) return FailErrno();
    *bytes = avail;
    return true;
  });
}

// ---------------------------------------------------------------- 4. modes

bool MarkExecutable(FileHandle h) {
  if (h == kInvalidFile) return Fail(ERROR_INVALID_PARAMETER);
  return true;  // a program is known by its name here, not by a mode
}

bool TakeModeOf(const char* path, FileHandle h) {
  if (h == kInvalidFile || !path || !*path) return Fail(ERROR_INVALID_PARAMETER);
  return true;  // a replaced file's read-only bit was refused before (MayReplace)
}

}  // namespace plat
