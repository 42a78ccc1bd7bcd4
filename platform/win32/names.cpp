// Names: the short form, the full form and the current directory. The
// platform's calls follow the length rule already.
//
// Divisions
//   1. short form      - ShortPath
//   2. full form, cwd  - FullPath, GetCwd, SetCwd

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

// A length of 0 is a failure: its reason is kept.
uint32_t Kept(DWORD n) {
  if (n == 0) common::KeepErrno();
  return n;
}

uint32_t BadArgument() {
  common::KeepError(ERROR_INVALID_PARAMETER);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- 1. short form

uint32_t ShortPath(const char* path, char* buf, uint32_t size) {
  if (!path || !*path) return BadArgument();
  // The call may write in place (buf == path), as the contract allows.
  return Kept(GetShortPathNameA(path, size ? buf : nullptr, size));
}

// ---------------------------------------------------------------- 2. full form, cwd

uint32_t FullPath(const char* path, char* buf, uint32_t size) {
  if (!path) return BadArgument();
  if (!*path) return GetCwd(buf, size);  // the platform refuses an empty name
  return Kept(GetFullPathNameA(path, size, size ? buf : nullptr, nullptr));
}

uint32_t GetCwd(char* buf, uint32_t size) {
  return Kept(GetCurrentDirectoryA(size, size ? buf : nullptr));
}

bool SetCwd(const char* path) {
  if (!path || !*path) return BadArgument() != 0;
  return Kept(SetCurrentDirectoryA(path)) != 0;
}

}  // namespace plat
