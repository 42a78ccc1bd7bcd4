// The profile (INI) reader: GetPrivateProfileStringA, with the integer read
// from the string here, so that "-2" gives -2 and an empty value the default
// (the platform's integer call returns an unsigned value and 0 for "").

#include <climits>
#include <cstring>
#include <string>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

// The platform looks for a file named without a folder in its own system
// folder; the contract means the current directory, as on POSIX.
std::string ProfileFile(const char* file) {
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(file, sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : std::string(file);
}

}  // namespace

uint32_t ProfileString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size, const char* file) {
  if (!buf || size == 0) return 0;
  // A null section or key asks the platform for a list of names: not ours.
  if (!section || !key || !file || !*file) {
    const char* value = def ? def : "";
    size_t n = std::strlen(value);
    if (n > size - 1) n = size - 1;
    std::memcpy(buf, value, n);
    buf[n] = '\0';
    return static_cast<uint32_t>(n);
  }
  return GetPrivateProfileStringA(section, key, def ? def : "", buf, size,
                                  ProfileFile(file).c_str());
}

int ProfileInt(const char* section, const char* key, int def, const char* file) {
  // Enough for any int with sign; longer values saturate anyway.
  char value[64];
  if (ProfileString(section, key, "", value, sizeof value, file) == 0) return def;
  return common::ParseProfileInt(value, def);
}

}  // namespace plat
