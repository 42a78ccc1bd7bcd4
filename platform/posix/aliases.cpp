// The 8.3 alias rules of the POSIX body: which names are legal 8.3 names,
// the aliases of the others, and a folder's map of them from one listing.
// Paths are resolved through these maps by alias_cache.cpp (the libraries and
// hosts: a cache of maps kept current) or by alias_walk.cpp (the companions,
// which run for one package: a folder listed when a path needs it, nothing kept).
//
// Divisions
//   1. legal names   - IsLegal83
//   2. aliases       - the cleaned base and extension, AssignAliases, LookUpEntry
//   3. listing       - ListFolderMap, TypeOf, Components

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "bytes.h"
#include "platform.h"
#include "posix/internal.h"

namespace plat {
namespace posix {

// ---------------------------------------------------------------- 1. legal names

namespace {

// ASCII only: a short name is read in any code page, and a byte of a UTF-8
// character is no character there.
bool IsLegal83Char(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '(': case ')':
    case '-': case '@': case '^': case '_': case '`': case '{': case '}': case '~':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsLegal83(const std::string& name) {
  if (name == "." || name == "..") return true;
  size_t dot = name.find('.');
  size_t baseLen = dot == std::string::npos ? name.size() : dot;
  if (baseLen < 1 || baseLen > 8) return false;
  if (dot != std::string::npos) {
    size_t extLen = name.size() - dot - 1;
    if (extLen < 1 || extLen > 3) return false;
  }
  for (size_t i = 0; i < name.size(); ++i)
    if (i != dot && !IsLegal83Char(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// ---------------------------------------------------------------- 2. aliases

namespace {

// The bytes of the UTF-8 character at s[i]; 1 for a byte that opens none.
size_t CharLength(const std::string& s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c < 0xC2 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 1;
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return len;
}

// Upper case, spaces and dots dropped, other illegal characters as '_': one
// for each character outside ASCII, so no alias holds part of one.
std::string Clean(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i += CharLength(s, i)) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '.') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    out += IsLegal83Char(c) ? static_cast<char>(c) : '_';
  }
  return out;
}

// The base and extension an alias of name is made of.
void AliasParts(const std::string& name, std::string* base, std::string* ext) {
  size_t first = name.find_first_not_of('.');
  std::string rest = first == std::string::npos ? "" : name.substr(first);
  size_t dot = rest.rfind('.');
  if (dot == std::string::npos) {
    *base = Clean(rest);
    ext->clear();
  } else {
    *base = Clean(rest.substr(0, dot));
    *ext = Clean(rest.substr(dot + 1)).substr(0, 3);
  }
  if (base->size() > 6) base->resize(6);
  if (base->empty()) *base = "_";
}

// base~n.ext, the base cut so that the name part stays within 8 characters.
std::string AliasWith(const std::string& base, const std::string& ext, unsigned n) {
  std::string tail = "~" + std::to_string(n);
  if (tail.size() >= 8) return "";
  std::string alias = base.substr(0, std::min(base.size(), 8 - tail.size())) + tail;
  if (!ext.empty()) alias += "." + ext;
  return alias;
}

// Fills the aliases of an already sorted list of names. Ordered sets: the
// companions carry no hash tables for these alone.
void AssignAliases(FolderMap* map) {
  map->aliases.assign(map->names.size(), std::string());
  std::set<std::string> taken;
  for (const std::string& name : map->names)
    if (IsLegal83(name)) taken.insert(AsciiUpper(name));
  // Where the search for each base and extension goes on, so that many names
  // that begin alike cost one step each.
  std::map<std::string, size_t> next;
  for (size_t i = 0; i < map->names.size(); ++i) {
    const std::string& name = map->names[i];
    if (IsLegal83(name)) continue;
    std::string base, ext;
    AliasParts(name, &base, &ext);
    size_t& n = next.emplace(base + "." + ext, 1).first->second;
    for (;; ++n) {
      std::string alias = AliasWith(base, ext, static_cast<unsigned>(n));
      if (alias.empty()) break;  // a million alike: this one goes without
      if (taken.insert(alias).second) {
        map->longOfAlias.emplace(alias, i);
        map->aliases[i] = std::move(alias);
        ++n;
        break;
      }
    }
  }
}

}  // namespace

// The real name, alias and type of comp in map: the name itself, else an
// alias in any case (aliases are upper case; a legal 8.3 name holds its alias
// in any case, so an alias never stands for a name in another case). Any other
// name is taken as spelled: a name is never matched to another entry by case.
bool LookUpEntry(const FolderMap& map, const std::string& comp, Found* found) {
  size_t i;
  auto at = std::lower_bound(map.names.begin(), map.names.end(), comp);
  if (at != map.names.end() && *at == comp) {
    i = static_cast<size_t>(at - map.names.begin());
  } else {
    auto hit = map.longOfAlias.find(AsciiUpper(comp));
    if (hit == map.longOfAlias.end()) return false;
    i = hit->second;
  }
  found->name = map.names[i];
  found->alias = map.aliases[i];
  found->type = map.types[i];
  return true;
}

// ---------------------------------------------------------------- 3. listing

std::shared_ptr<FolderMap> ListFolderMap(const std::string& where) {
  // Closed on every way out, an allocation that throws included.
  struct Listed {
    void* dir;
    ~Listed() {
      if (dir) Sys().closeFolder(dir);
    }
    void Close() {
      Sys().closeFolder(dir);
      dir = nullptr;
    }
  } listed{Sys().openFolder(where.c_str())};
  void* dir = listed.dir;
  if (!dir) return nullptr;
  std::vector<std::pair<std::string, unsigned char>> entries;
  std::string unnamable;
  while (const struct dirent* e = static_cast<const struct dirent*>(Sys().readFolder(dir))) {
    std::string name = e->d_name;
    // '\' is a separator here: such a name cannot be named, so it is not listed
    // and takes no alias; the first is kept for UnnamableEntry.
    if (name.find('\\') != std::string::npos) {
      if (unnamable.empty() || name < unnamable) unnamable = name;
    } else if (name != "." && name != "..") {
      entries.emplace_back(std::move(name), e->d_type);
    }
  }
  const int why = errno;  // readFolder clears it: set, the listing broke off
  listed.Close();
  if (why != 0) {
    errno = why;
    return nullptr;
  }
  std::sort(entries.begin(), entries.end());
  auto map = std::make_shared<FolderMap>();
  map->names.reserve(entries.size());
  map->types.reserve(entries.size());
  for (auto& e : entries) {
    map->names.push_back(std::move(e.first));
    map->types.push_back(e.second);
  }
  map->unnamable = std::move(unnamable);
  AssignAliases(map.get());
  return map;
}

unsigned char TypeOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return DT_LNK;
  return S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
}

std::vector<std::string> Components(const std::string& native) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < native.size()) {
    size_t j = native.find('/', i);
    if (j == std::string::npos) j = native.size();
    if (j > i) parts.push_back(native.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace posix
}  // namespace plat
