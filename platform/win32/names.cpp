// Names: the short form, the full form and the current directory. The
// platform's calls follow the length rule already.
//
// Divisions
//   1. short form      - ShortPath
//   2. full form, cwd  - FullPath, GetCwd, SetCwd

#include "platform.h"
#include "win32/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. short form

uint32_t ShortPath(const char* path, char* buf, uint32_t size) {
  if (!path || !*path) return 0;
  // The call may write in place (buf == path), as the contract allows.
  return GetShortPathNameA(path, size ? buf : nullptr, size);
}

// ---------------------------------------------------------------- 2. full form, cwd

uint32_t FullPath(const char* path, char* buf, uint32_t size) {
  if (!path) return 0;
  if (!*path) return GetCwd(buf, size);  // the platform refuses an empty name
  return GetFullPathNameA(path, size, size ? buf : nullptr, nullptr);
}

uint32_t GetCwd(char* buf, uint32_t size) {
  return GetCurrentDirectoryA(size, size ? buf : nullptr);
}

bool SetCwd(const char* path) {
  if (!path || !*path) return false;
  return SetCurrentDirectoryA(path) != 0;
}

}  // namespace plat
