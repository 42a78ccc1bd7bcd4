// DOS times, extra fields and name encodings of the ZIP format.
#include "zipformat.h"

#include <atomic>
#include <ctime>

namespace pack {
namespace zipfmt {

namespace {
// localtime and mktime share static state. Held for a moment only, and
// needs no thread library (the companions carry the reader, and one would
// cost them tens of kilobytes on Windows).
std::atomic_flag g_timeBusy = ATOMIC_FLAG_INIT;
class TimeLock {
 public:
  TimeLock() {
    while (g_timeBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~TimeLock() { g_timeBusy.clear(std::memory_order_release); }
  TimeLock(const TimeLock&) = delete;
  TimeLock& operator=(const TimeLock&) = delete;
};
}  // namespace

void ReadTimeZone() {
#if PACK_HAVE_LOCALTIME_R && PACK_HAVE_TZSET
  TimeLock hold;
  tzset();
#endif
}

uint32_t DosDateTime(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
#if PACK_HAVE_LOCALTIME_R
  // The zone ReadTimeZone read: no look at the system's zone file per entry.
  if (!localtime_r(&t, &tm)) return 1u << 21 | 1u << 16;  // 1980-01-01 00:00
#else
  {
    TimeLock hold;
    const std::tm* local = std::localtime(&t);
    if (!local) return 1u << 21 | 1u << 16;
    tm = *local;
  }
#endif
  int year = tm.tm_year + 1900;
  if (year < 1980) return 1u << 21 | 1u << 16;
  if (year > 2107) return (127u << 25 | 12u << 21 | 31u << 16 | 23u << 11 | 59u << 5 | 29u);
  uint32_t date = static_cast<uint32_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  return date << 16 | time;
}

int64_t UnixFromDos(uint16_t date, uint16_t time) {
  std::tm tm{};
  tm.tm_year = (date >> 9) + 80;
  tm.tm_mon = ((date >> 5) & 15) - 1;
  tm.tm_mday = date & 31;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 63;
  tm.tm_sec = (time & 31) * 2;
  tm.tm_isdst = -1;
  TimeLock hold;
  std::time_t t = std::mktime(&tm);
  return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

std::string WithoutExtra(const std::string& extra, uint16_t id) {
  std::string kept;
  ForEachExtraField(extra, [&](uint16_t fieldId, const unsigned char* data, size_t len) {
    if (fieldId == id) return true;
    Append16(&kept, fieldId);
    Append16(&kept, static_cast<uint16_t>(len));
    kept.append(reinterpret_cast<const char*>(data), len);
    return true;
  });
  return kept;
}

bool IsUtf8(const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80) return IsNonAsciiUtf8(name);
  return true;
}

bool IsNonAsciiUtf8(const std::string& name) {
  bool high = false;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(name.data());
  size_t n = name.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    high = true;
    size_t more;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= n || (s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += more + 1;
  }
  return high;
}

}  // namespace zipfmt
}  // namespace pack
