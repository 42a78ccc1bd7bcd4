// UTF-8 names on POSIX: names are bytes, taken as UTF-8, so these are the
// plain calls and the conversions are copies.

#include <errno.h>

#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

FindHandle FindFirstUtf8(const char* pattern, FindData* out) { return FindFirst(pattern, out); }

FileHandle OpenReadUtf8(const char* path) { return OpenRead(path); }

namespace {

uint32_t Copy(const char* in, char* buf, uint32_t size) {
  if (!in) {
    common::KeepError(EINVAL);
    return 0;
  }
  size_t n = std::strlen(in);
  if (n >= UINT32_MAX) {
    common::KeepError(ENAMETOOLONG);
    return 0;
  }
  uint32_t len = static_cast<uint32_t>(n);
  if (!buf || size < len + 1) return len + 1;
  std::memmove(buf, in, n + 1);  // buf may be in itself
  return len;
}

}  // namespace

uint32_t CodePageToUtf8(const char* in, char* buf, uint32_t size) { return Copy(in, buf, size); }

uint32_t Utf8ToCodePage(const char* in, char* buf, uint32_t size) { return Copy(in, buf, size); }

}  // namespace plat
