// What each backend gives the shared part of the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace plat {
namespace backend {

// The backend's own system calls, behind the fault table.
const SysTable& DefaultTable();
// Shows a box when no handler is installed (POSIX: one line on stderr).
int DefaultMessage(const char* text, const char* caption);
// Copies size bytes between two files inside the system, where it can.
enum Copy { kCopied, kFailed, kNotHere };
Copy CopyBetweenFiles(FileHandle in, FileHandle out, uint32_t size, uint32_t* copied);
// Removes, translates and dispatches the calling thread's pending window
// messages (POSIX has none).
void DispatchWindowMessages();
// A file handle is about to be closed: the backend forgets what it keeps
// about it (POSIX: the identity measured at open).
void ForgetFile(FileHandle h);

// The system's own last-error value of the calling thread (errno; Win32:
// GetLastError()), and setting it.
int SystemError();
void SetSystemError(int code);
// The code for "out of memory" (ENOMEM; ERROR_NOT_ENOUGH_MEMORY) and for a
// failure the system gave no reason for (EIO; ERROR_GEN_FAILURE).
int OutOfMemoryCode();
int UnknownFailureCode();
// The code for a bad argument or handle (EINVAL; ERROR_INVALID_PARAMETER).
int InvalidArgumentCode();
// The system's text for code, without a line end, into buf (at least 1 byte).
void SystemText(int code, char* buf, size_t size);

// Raw calls for the owner records, around the fault table.
// A private folder of the user's for them (with its separator), made when
// missing; empty when there is none.
std::string OwnersFolder();
// A new file for reading and appending (create-new); an existing one opened
// for reading and writing; kInvalidFile on failure.
FileHandle RawCreate(const char* path);
FileHandle RawOpen(const char* path);
// The exclusive lock LockFile takes, without waiting; false when it is held.
bool RawTryLock(FileHandle h);
// Writes all of data; reads at most most bytes from the start.
bool RawWrite(FileHandle h, const char* data, size_t size);
std::string RawRead(FileHandle h, size_t most);
bool RawSize(FileHandle h, uint64_t* size);
void RawClose(FileHandle h);
bool RawRemove(const char* path);
// True when path is a regular file, not through a link.
bool RawIsFile(const char* path);
// The names in folder (without "." and "..").
std::vector<std::string> RawList(const char* folder);

}  // namespace backend

namespace common {

// Keeps code as the calling thread's last error (LastError()); 0 keeps the
// unknown-failure code, so that a failure never reads as "no error".
void KeepError(int code);
// Keeps the system's reason for the call that just failed (errno; Win32:
// GetLastError()). Every failing entry of the layer calls one of these two.
void KeepErrno();
// Keeps code (an errno value, or Win32's DWORD) and returns failure: the
// last step of a failing entry. Without failure, an entry answering bool.
template <typename T, typename Code>
T Fail(T failure, Code code) {
  KeepError(static_cast<int>(code));
  return failure;
}
inline bool Fail(int code) { return Fail(false, code); }
// Keeps the system's reason for the call that just failed and returns failure.
template <typename T>
T FailErrno(T failure) {
  KeepErrno();
  return failure;
}
inline bool FailErrno() { return FailErrno(false); }
// Runs body, an entry's work; what the standard library throws out of it
// (bad_alloc) becomes failure, with the out-of-memory code kept.
template <typename R, typename F>
R Guarded(R failure, F&& body) noexcept {
#if defined(__cpp_exceptions)
  try {
    return body();
  } catch (...) {
    KeepError(backend::OutOfMemoryCode());
    return failure;
  }
#else
  // A build without exceptions (the viewer stubs) ends where memory ran out.
  (void)failure;
  return body();
#endif
}

// A profile value as an integer: optional sign, decimal digits, stopping at
// the first other character, saturating; an empty value gives def.
int ParseProfileInt(const std::string& value, int def);
// The length rule: copies s and returns its length when it fits in size,
// else returns the size needed (with the zero) and leaves buf alone.
uint32_t CopyOut(const std::string& s, char* buf, uint32_t size);

// The owner record of this process (common/owners.cpp): full (a full native
// path) is listed as a live temporary, before its file is made; true when it
// was (false: no record can be kept). The first sweeps what dead owners left.
bool NoteTemporary(const char* full);
// A temporary NoteTemporary listed is forgotten; the record goes with the last.
void ForgetTemporaryNote(const char* full);
// The record's path while there is one, else nullptr; async-signal-safe.
const char* OwnerRecordForSignal();

}  // namespace common
}  // namespace plat
