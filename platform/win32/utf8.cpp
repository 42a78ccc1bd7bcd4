// UTF-8 names on Win32: opened through the wide-character calls, and turned
// into and out of the active code page.

#include <string>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

FileHandle OpenReadUtf8(const char* path) {
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return kInvalidFile;
  }
  return common::Guarded(kInvalidFile, [&] {
    std::wstring wide;
    if (!win32::Widen(path, CP_UTF8, &wide)) return kInvalidFile;
    return reinterpret_cast<FileHandle>(win32::OpenWide(wide.c_str(), kOpenRead));
  });
}

namespace {

// in from code page from into code page to; 0 when a character has no form
// there (strict) or in is not valid text.
uint32_t Convert(const char* in, UINT from, UINT to, char* buf, uint32_t size) {
  return common::Guarded(0u, [&]() -> uint32_t {
    std::wstring wide;
    std::string out;
    bool lossy = false;
    if (!win32::Widen(in, from, &wide) || !win32::Narrow(wide.c_str(), to, &out, &lossy)) return 0;
    if (lossy) {
      common::KeepError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    return win32::CopyOut(out, buf, size);
  });
}

}  // namespace

uint32_t CodePageToUtf8(const char* in, char* buf, uint32_t size) {
  return Convert(in, CP_ACP, CP_UTF8, buf, size);
}

uint32_t Utf8ToCodePage(const char* in, char* buf, uint32_t size) {
  return Convert(in, CP_UTF8, CP_ACP, buf, size);
}

}  // namespace plat
