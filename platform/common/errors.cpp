// The calling thread's last error and its text, shared by both backends; the
// codes and texts themselves are the backend's (errno values, or the Win32
// error codes).
//
// Divisions
//   1. keeping   - KeepError, KeepErrno (for the layer's own entries)
//   2. the value - LastError, SetLastError
//   3. text      - ErrorText

#include "common/backend.h"
#include "common/share.h"
#include "platform.h"

namespace plat {

namespace {

thread_local int t_lastError = 0;
thread_local char t_text[256];

}  // namespace

// ---------------------------------------------------------------- 1. keeping

void common::KeepError(int code) {
  if (const Share* share = Remote()) return share->keepError(code);
  t_lastError = code != 0 ? code : backend::UnknownFailureCode();
}

void common::KeepErrno() { KeepError(backend::SystemError()); }

// ---------------------------------------------------------------- 2. the value

int LastError() {
  if (const common::Share* share = common::Remote()) return share->lastError();
  return t_lastError;
}

// The system's own value too, so that a call which fails next without a
// reason of its own, or a fault put in by a test, reports this one.
void SetLastError(int code) {
  if (const common::Share* share = common::Remote()) return share->setLastError(code);
  t_lastError = code;
  backend::SetSystemError(code);
}

// ---------------------------------------------------------------- 3. text

const char* ErrorText(int code) {
  backend::SystemText(code == -1 ? LastError() : code, t_text, sizeof t_text);
  return t_text;
}

}  // namespace plat
