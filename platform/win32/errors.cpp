// Errors on Win32: the codes are the system's error codes and the texts its
// own messages.
//
// Divisions
//   1. the system's value - GetLastError behind the shared last error
//   2. text               - FormatMessage
//   3. reasons            - IsNoSpaceError, IsNotFoundError

#include <string>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. the system's value

int backend::SystemError() { return static_cast<int>(GetLastError()); }

void backend::SetSystemError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

int backend::OutOfMemoryCode() { return ERROR_NOT_ENOUGH_MEMORY; }

int backend::UnknownFailureCode() { return ERROR_GEN_FAILURE; }

int backend::InvalidArgumentCode() { return ERROR_INVALID_PARAMETER; }

// ---------------------------------------------------------------- 2. text

void backend::SystemText(int code, char* buf, size_t size) {
  if (!buf || size == 0) return;
  DWORD keep = GetLastError();
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, buf, static_cast<DWORD>(size), nullptr);
  // The system ends its texts with a full stop and a line end: not ours.
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' ||
                   buf[n - 1] == '.'))
    buf[--n] = '\0';
  if (n == 0) {  // no printf here: it would bring a formatter into every companion
    const std::string text = "error " + std::to_string(code);
    const size_t len = text.size() < size - 1 ? text.size() : size - 1;
    text.copy(buf, len);
    buf[len] = '\0';
  }
  ::SetLastError(keep);
}

// ---------------------------------------------------------------- 3. reasons

bool IsNoSpaceError(int code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

bool IsNotFoundError(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

}  // namespace plat
