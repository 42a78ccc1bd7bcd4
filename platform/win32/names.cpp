// Names: the short form, the full form and the current directory. The
// platform's calls follow the length rule already.
//
// Divisions
//   1. short form      - ShortPath
//   2. full form, cwd  - FullPath, GetCwd, SetCwd

#include <string>

#include "common/grow.h"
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
  // Through the wide call: the short forms are the system's own, whatever
  // the code page holds; one that the code page cannot hold is no form.
  return common::Guarded(0u, [&]() -> uint32_t {
    std::wstring wide;
    if (!win32::Widen(path, CP_ACP, &wide)) return 0;
    DWORD need = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (need == 0) return Kept(0);
    std::wstring shortWide(need, L'\0');
    DWORD n = GetShortPathNameW(wide.c_str(), &shortWide[0], need);
    if (n == 0 || n >= need) return Kept(0);
    shortWide.resize(n);
    std::string narrow;
    bool lossy = false;
    if (!win32::Narrow(shortWide.c_str(), CP_ACP, &narrow, &lossy)) return 0;
    if (lossy) {
      common::KeepError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    return win32::CopyOut(narrow, buf, size);  // path was read already: buf may be path
  });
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

namespace win32 {

bool ShortFormInCodePage(const std::wstring& path, std::string* out) {
  DWORD need = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (need == 0) return false;
  std::wstring shortForm(need, L'\0');
  DWORD n = GetShortPathNameW(path.c_str(), &shortForm[0], need);
  if (n == 0 || n >= need) return false;
  shortForm.resize(n);
  bool lossy = false;
  return Narrow(shortForm.c_str(), CP_ACP, out, &lossy) && !lossy;
}

bool ModuleFileInCodePage(HMODULE module, std::string* out) {
  std::wstring name(MAX_PATH, L'\0');
  DWORD n = 0;
  common::Fill r = common::GrowUntilFilled(&name, 32768, [&](std::wstring& b) {
    n = GetModuleFileNameW(module, &b[0], static_cast<DWORD>(b.size()));
    if (n == 0) {
      common::KeepErrno();
      return common::Fill::kFailed;
    }
    return n < b.size() ? common::Fill::kDone : common::Fill::kTooSmall;
  });
  if (r == common::Fill::kFailed) return false;
  if (r == common::Fill::kTooSmall) {
    common::KeepError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  name.resize(n);
  bool lossy = false;
  if (!Narrow(name.c_str(), CP_ACP, out, &lossy)) return false;
  if (lossy) ShortFormInCodePage(name, out);
  return true;
}

}  // namespace win32

}  // namespace plat
