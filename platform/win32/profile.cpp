// The profile (INI) reader: GetPrivateProfileStringA, with the integer read
// from the string here, so that "-2" gives -2 and an empty value the default
// (the platform's integer call returns an unsigned value and 0 for "").
// Only a disk file of at most 16 MiB is handed to it, as on POSIX: a device
// such as CON would wait for input, and a huge file is no configuration.

#include <climits>
#include <cstring>
#include <string>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

constexpr uint64_t kMaxProfile = 16u << 20;

// The platform looks for a file named without a folder in its own system
// folder; the contract means the current directory, as on POSIX.
std::string ProfileFile(const char* file) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(file, sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : std::string(file);
}

// True for a disk file of at most kMaxProfile bytes; else the reason is kept.
bool Readable(const std::string& file) {
  // No access asked: only what the file is, without opening a device for reading.
  HANDLE h = CreateFileA(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    common::KeepErrno();
    return false;
  }
  LARGE_INTEGER size;
  DWORD refusal = 0;
  if (GetFileType(h) != FILE_TYPE_DISK)
    refusal = ERROR_NOT_SUPPORTED;
  else if (!GetFileSizeEx(h, &size))
    refusal = GetLastError();
  else if (static_cast<uint64_t>(size.QuadPart) > kMaxProfile)
    refusal = ERROR_FILE_TOO_LARGE;
  CloseHandle(h);
  if (refusal) common::KeepError(static_cast<int>(refusal));
  return refusal == 0;
}

uint32_t CopyDefault(const char* def, char* buf, uint32_t size) {
  const char* value = def ? def : "";
  size_t n = std::strlen(value);
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, value, n);
  buf[n] = '\0';
  return static_cast<uint32_t>(n);
}

}  // namespace

uint32_t ProfileString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size, const char* file) {
  if (!buf || size == 0) return 0;
  // A null section or key asks the platform for a list of names: not ours.
  if (!section || !key || !file || !*file) return CopyDefault(def, buf, size);
  buf[0] = '\0';  // what is left when memory runs out
  return common::Guarded(0u, [&]() -> uint32_t {
    std::string full = ProfileFile(file);
    if (!Readable(full)) return CopyDefault(def, buf, size);
    return GetPrivateProfileStringA(section, key, def ? def : "", buf, size, full.c_str());
  });
}

int ProfileInt(const char* section, const char* key, int def, const char* file) {
  // Enough for any int with sign; longer values saturate anyway.
  char value[64];
  if (ProfileString(section, key, "", value, sizeof value, file) == 0) return def;
  return common::Guarded(def, [&] { return common::ParseProfileInt(value, def); });
}

}  // namespace plat
