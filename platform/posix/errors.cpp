// Errors on POSIX: the codes are errno values and the texts the C library's.
//
// Divisions
//   1. the system's value - errno behind the shared last error
//   2. text               - strerror_r, either flavour
//   3. reasons            - IsNoSpaceError, IsNotFoundError

#include <errno.h>
#include <string.h>

#include <cstdio>

#include "common/backend.h"
#include "platform.h"

namespace plat {

// ---------------------------------------------------------------- 1. the system's value

int backend::SystemError() { return errno; }

void backend::SetSystemError(int code) { errno = code; }

int backend::OutOfMemoryCode() { return ENOMEM; }

int backend::UnknownFailureCode() { return EIO; }

int backend::InvalidArgumentCode() { return EINVAL; }

// ---------------------------------------------------------------- 2. text

namespace {

// The GNU call returns the text; the XSI one fills buf and returns 0.
[[maybe_unused]] const char* TextOf(const char* result, const char*) { return result; }
[[maybe_unused]] const char* TextOf(int result, const char* buf) { return result == 0 ? buf : nullptr; }

}  // namespace

void backend::SystemText(int code, char* buf, size_t size) {
  if (!buf || size == 0) return;
  char own[256];
  own[0] = '\0';
  const char* text = TextOf(::strerror_r(code, own, sizeof own), own);
  if (text && *text)
    std::snprintf(buf, size, "%s", text);
  else
    std::snprintf(buf, size, "error %d", code);
}

// ---------------------------------------------------------------- 3. reasons

bool IsNoSpaceError(int code) { return code == ENOSPC || code == EDQUOT; }

bool IsNotFoundError(int code) { return code == ENOENT; }

}  // namespace plat
