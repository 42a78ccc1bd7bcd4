// Folder listing: FindFirst, FindNext, FindEnd over FindFirstFileA and
// FindNextFileA. The entries come in the platform's own order.

#include <cstring>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

void Fill(const WIN32_FIND_DATAA& wfd, FindData* out) {
  std::memset(out, 0, sizeof *out);
  out->attributes = wfd.dwFileAttributes;
  if (!(wfd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    out->size = (static_cast<uint64_t>(wfd.nFileSizeHigh) << 32) | wfd.nFileSizeLow;
  out->modTime = win32::UnixFromFileTime(wfd.ftLastWriteTime);
  // Both arrays have the platform's sizes (MAX_PATH and 14).
  static_assert(sizeof out->name == sizeof wfd.cFileName, "name size");
  static_assert(sizeof out->shortName == sizeof wfd.cAlternateFileName, "short name size");
  std::memcpy(out->name, wfd.cFileName, sizeof out->name);
  std::memcpy(out->shortName, wfd.cAlternateFileName, sizeof out->shortName);
  out->name[sizeof out->name - 1] = '\0';
  out->shortName[sizeof out->shortName - 1] = '\0';
}

}  // namespace

// The FindHandle is the platform's search handle itself.
FindHandle FindFirst(const char* pattern, FindData* out) {
  if (!pattern || !*pattern || !out) return nullptr;
  WIN32_FIND_DATAA wfd;
  HANDLE h = FindFirstFileA(pattern, &wfd);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  Fill(wfd, out);
  return h;
}

bool FindNext(FindHandle h, FindData* out) {
  if (!h || !out) return false;
  WIN32_FIND_DATAA wfd;
  if (!FindNextFileA(h, &wfd)) return false;
  Fill(wfd, out);
  return true;
}

void FindEnd(FindHandle h) {
  if (h) FindClose(h);
}

}  // namespace plat
