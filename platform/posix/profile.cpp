// The profile (INI) reader.
//
// Divisions
//   1. reading  - the whole file through the fault table
//   2. lookup   - sections, keys, trimming, quotes
//   3. entries  - ProfileString, ProfileInt

#include <climits>
#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. reading

bool ReadWhole(const char* file, std::string* text) {
  FileHandle h = OpenRead(file);
  if (h == kInvalidFile) return false;
  char chunk[8192];
  uint32_t got = 0;
  bool ok;
  while ((ok = ReadBytes(h, chunk, sizeof chunk, &got)) && got > 0) text->append(chunk, got);
  CloseFile(h);
  return ok;
}

// ---------------------------------------------------------------- 2. lookup

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s, size_t from, size_t to) {
  while (from < to && IsBlank(s[from])) ++from;
  while (to > from && IsBlank(s[to - 1])) --to;
  return s.substr(from, to - from);
}

bool SameName(const std::string& a, const char* b) {
  return posix::Upper(a) == posix::Upper(b);
}

// The value of key in the first section called section; as the real
// platform does, a later section of the same name is not searched.
bool FindValue(const char* section, const char* key, const char* file, std::string* value) {
  std::string text;
  if (!section || !key || !file || !ReadWhole(file, &text)) return false;
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  const std::string wantKey = Trim(key, 0, std::strlen(key));
  const std::string wantSection = Trim(section, 0, std::strlen(section));
  bool inSection = false;
  bool seen = false;  // the first section of that name has been passed
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text, pos, end);
    pos = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string::npos) close = line.size();
      if (inSection) seen = true;
      inSection = !seen && SameName(Trim(line, 1, close), wantSection.c_str());
      continue;
    }
    size_t eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    if (!SameName(Trim(line, 0, eq), wantKey.c_str())) continue;
    *value = Trim(line, eq + 1, line.size());
    if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') &&
        value->back() == value->front())
      *value = value->substr(1, value->size() - 2);
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- 3. entries

uint32_t ProfileString(const char* section, const char* key, const char* def, char* buf,
                       uint32_t size, const char* file) {
  std::string value;
  if (!FindValue(section, key, file, &value)) value = def ? def : "";
  if (!buf || size == 0) return 0;
  size_t n = value.size() < size - 1 ? value.size() : size - 1;
  std::memcpy(buf, value.data(), n);
  buf[n] = '\0';
  return static_cast<uint32_t>(n);
}

int ProfileInt(const char* section, const char* key, int def, const char* file) {
  std::string value;
  if (!FindValue(section, key, file, &value)) return def;
  return common::ParseProfileInt(value, def);
}

}  // namespace plat
