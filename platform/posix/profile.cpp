// The profile (INI) reader. A file is parsed once and kept, keyed by its
// path and its stamp (device, inode, size and modification time to the
// nanosecond), so that reading N keys costs O(N) in all; a changed file is
// read again.
//
// Divisions
//   1. reading  - regular files of at most 16 MiB, through the fault table
//   2. parsing  - sections, keys, trimming, quotes; the first of each wins
//   3. the cache - a few files, most recent first; racy stamps checked by content
//   4. entries  - ProfileString, ProfileInt

#include <errno.h>
#include <sys/stat.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytes.h"
#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. reading

// Larger files are not configurations: refused as unreadable.
constexpr uint64_t kMaxProfile = 16u << 20;

struct Stamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t seconds = 0;
  long nanoseconds = 0;
  bool operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
           nanoseconds == o.nanoseconds;
  }
};

// The stamp of a readable profile at native; false (with the reason kept)
// for anything that is not a regular file of at most kMaxProfile bytes, so
// that a FIFO or a device is never opened.
bool StampOf(const std::string& native, Stamp* stamp) {
  struct stat st;
  if (!posix::Status(native, true, &st)) {
    common::KeepErrno();
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    common::KeepError(S_ISDIR(st.st_mode) ? EISDIR : EOPNOTSUPP);
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > kMaxProfile) {
    common::KeepError(EFBIG);
    return false;
  }
  stamp->device = static_cast<uint64_t>(st.st_dev);
  stamp->inode = static_cast<uint64_t>(st.st_ino);
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  stamp->nanoseconds = st.st_mtim.tv_nsec;
  return true;
}

// The whole file, at most kMaxProfile bytes (one that grew past it since its
// stamp was taken is refused too).
bool ReadWhole(const std::string& native, std::string* text) {
  FileHandle h = OpenRead(native.c_str());
  if (h == kInvalidFile) return false;
  char chunk[16384];
  uint32_t got = 0;
  bool ok;
  while ((ok = ReadBytes(h, chunk, sizeof chunk, &got)) && got > 0) {
    if (text->size() + got > kMaxProfile) {
      common::KeepError(EFBIG);
      ok = false;
      break;
    }
    text->append(chunk, got);
  }
  CloseFile(h);
  return ok;
}

// ---------------------------------------------------------------- 2. parsing

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// s[from, to) without blanks at either end.
std::string Trim(const char* s, size_t from, size_t to) {
  while (from < to && IsBlank(s[from])) ++from;
  while (to > from && IsBlank(s[to - 1])) --to;
  return std::string(s + from, to - from);
}

std::string Trim(const std::string& s) { return Trim(s.data(), 0, s.size()); }

// Keys (upper case) to values of one section; the first of each key wins.
using Section = std::unordered_map<std::string, std::string>;

struct Parsed {
  // Upper-case name to the first section of that name: as the real
  // platform does, a later section of the same name is not searched.
  std::unordered_map<std::string, size_t> first;
  std::vector<Section> sections;
};

void Parse(const std::string& text, Parsed* out) {
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  Section* current = nullptr;  // nullptr: before any section, or in a later one of a seen name
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t from = pos, to = end;
    pos = end + 1;
    while (from < to && IsBlank(text[from])) ++from;
    while (to > from && IsBlank(text[to - 1])) --to;
    if (from == to || text[from] == ';') continue;
    const char* line = text.data() + from;
    const size_t size = to - from;
    if (line[0] == '[') {
      const char* close = static_cast<const char*>(std::memchr(line, ']', size));
      size_t nameEnd = close ? static_cast<size_t>(close - line) : size;
      std::string name = AsciiUpper(Trim(line, 1, nameEnd));
      auto added = out->first.emplace(name, out->sections.size());
      if (added.second) {
        out->sections.emplace_back();
        current = &out->sections.back();
      } else {
        current = nullptr;
      }
      continue;
    }
    const char* eq = static_cast<const char*>(std::memchr(line, '=', size));
    if (!current || !eq) continue;
    size_t at = static_cast<size_t>(eq - line);
    std::string key = AsciiUpper(Trim(line, 0, at));
    if (current->count(key)) continue;
    std::string value = Trim(line, at + 1, size);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    current->emplace(std::move(key), std::move(value));
  }
}

// ---------------------------------------------------------------- 3. the cache

// A stamp taken this soon after the file's modification time may not show a
// change made within the same tick of the file system's clock (which is
// coarser than its nanoseconds): such an entry is checked by its content.
constexpr int64_t kRacyNanoseconds = 50 * 1000 * 1000;

bool IsRacy(const Stamp& stamp) {
  struct timespec now;
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return true;
  int64_t age = (static_cast<int64_t>(now.tv_sec) - stamp.seconds) * 1000000000 +
                (static_cast<int64_t>(now.tv_nsec) - stamp.nanoseconds);
  return age < kRacyNanoseconds;
}

struct Entry {
  std::string native;
  Stamp stamp;
  bool racy = false;
  std::string text;  // kept only for a racy entry, to compare with
  std::shared_ptr<const Parsed> parsed;
};

constexpr size_t kCachedFiles = 4;

std::mutex g_cacheLock;
std::vector<Entry> g_cache;  // most recent first

// The parsed profile at file, or nullptr (a default for every key) when it
// cannot be read.
std::shared_ptr<const Parsed> Load(const char* file) {
  const std::string native = posix::Resolve(file, false);
  Stamp stamp;
  if (!StampOf(native, &stamp)) return nullptr;
  const bool racy = IsRacy(stamp);

  std::string text;
  {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    for (size_t i = 0; i < g_cache.size(); ++i) {
      Entry& e = g_cache[i];
      if (e.native != native || !(e.stamp == stamp)) continue;
      if (!e.racy) return e.parsed;
      // Racy: the same stamp may hide a change, but the same bytes do not.
      if (!ReadWhole(native, &text)) return nullptr;
      if (text != e.text) break;
      std::shared_ptr<const Parsed> parsed = e.parsed;
      e.racy = racy;
      if (!racy) std::string().swap(e.text);
      return parsed;
    }
  }

  if (text.empty() && !ReadWhole(native, &text)) return nullptr;
  auto parsed = std::make_shared<Parsed>();
  Parse(text, parsed.get());

  std::lock_guard<std::mutex> hold(g_cacheLock);
  for (size_t i = 0; i < g_cache.size(); ++i)
    if (g_cache[i].native == native) {
      g_cache.erase(g_cache.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  if (g_cache.size() >= kCachedFiles) g_cache.pop_back();
  Entry e;
  e.native = native;
  e.stamp = stamp;
  e.racy = racy || text.size() != stamp.size;  // changed while it was read
  if (e.racy) e.text = std::move(text);
  e.parsed = parsed;
  g_cache.insert(g_cache.begin(), std::move(e));
  return parsed;
}

// The value of key in the first section called section.
bool FindValue(const char* section, const char* key, const char* file, std::string* value) {
  if (!section || !key || !file || !*file) return false;
  return common::Guarded(false, [&] {
    std::shared_ptr<const Parsed> parsed = Load(file);
    if (!parsed) return false;
    auto s = parsed->first.find(AsciiUpper(Trim(section)));
    if (s == parsed->first.end()) return false;
    const Section& keys = parsed->sections[s->second];
    auto k = keys.find(AsciiUpper(Trim(key)));
    if (k == keys.end()) return false;
    *value = k->second;
    return true;
  });
}

}  // namespace

// ---------------------------------------------------------------- 4. entries

uint32_t ProfileString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size, const char* file) {
  if (!buf || size == 0) return 0;
  std::string value;
  const char* from = def ? def : "";
  size_t n = std::strlen(from);
  if (FindValue(section, key, file, &value)) {
    from = value.c_str();
    n = value.size();
  }
  if (n > size - 1) n = size - 1;
  std::memcpy(buf, from, n);
  buf[n] = '\0';
  return static_cast<uint32_t>(n);
}

int ProfileInt(const char* section, const char* key, int def, const char* file) {
  std::string value;
  if (!FindValue(section, key, file, &value)) return def;
  return common::Guarded(def, [&] { return common::ParseProfileInt(value, def); });
}

}  // namespace plat
