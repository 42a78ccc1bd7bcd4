// 8.3 names: which names are legal, the aliases of the others, and the
// per-folder cache of those aliases.
//
// Divisions
//   1. legal names   - IsLegal83
//   2. aliases       - the cleaned base and extension, AssignAliases
//   3. folder cache  - GetFolderMap, FindInFolder, AliasOf

#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform.h"
#include "posix/internal.h"

namespace plat {
namespace posix {

// ---------------------------------------------------------------- 1. legal names

namespace {

bool IsLegal83Char(unsigned char c) {
  if (c >= 0x80) return true;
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

// Upper case, spaces and dots dropped, other illegal characters as '_'.
std::string Clean(const std::string& s) {
  std::string out;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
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

// Fills the maps of an already sorted list of names.
void AssignAliases(FolderMap* map) {
  std::unordered_set<std::string> taken;
  for (const std::string& name : map->names) {
    std::string upper = Upper(name);
    map->longOfUpper.emplace(upper, name);  // the first in byte order stays
    if (IsLegal83(name)) taken.insert(upper);
  }
  // Where the search for each base and extension goes on, so that many names
  // that begin alike cost one step each.
  std::unordered_map<std::string, unsigned> next;
  for (const std::string& name : map->names) {
    if (IsLegal83(name)) continue;
    std::string base, ext;
    AliasParts(name, &base, &ext);
    unsigned& n = next.emplace(base + "." + ext, 1).first->second;
    for (;; ++n) {
      std::string alias = AliasWith(base, ext, n);
      if (alias.empty()) break;  // a million alike: this one goes without
      if (taken.insert(alias).second) {
        map->aliasOfLong.emplace(name, alias);
        map->longOfAlias.emplace(alias, name);
        ++n;
        break;
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- 3. folder cache

namespace {

// A folder is known by its device and inode; its stamp says whether it
// changed since it was listed.
struct Stamp {
  struct timespec mtime, ctime;
  off_t size;
  nlink_t links;
  bool operator==(const Stamp& o) const {
    return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec &&
           size == o.size && links == o.links;
  }
};

struct Entry {
  Stamp stamp;
  std::shared_ptr<const FolderMap> map;
};

constexpr size_t kMaxFolders = 4096;

std::mutex g_cacheLock;
std::map<std::pair<dev_t, ino_t>, Entry> g_cache;

Stamp StampOf(const struct stat& st) {
  return Stamp{st.st_mtim, st.st_ctim, st.st_size, st.st_nlink};
}

std::shared_ptr<FolderMap> List(const std::string& folder, const struct stat& st) {
  DIR* dir = static_cast<DIR*>(Sys().openFolder(folder.c_str()));
  if (!dir) return nullptr;
  auto map = std::make_shared<FolderMap>();
  while (struct dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") map->names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(map->names.begin(), map->names.end());
  AssignAliases(map.get());
  // A change within the same clock tick as the listing keeps the stamp;
  // such a map is listed again when it misses a name.
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  map->racy = st.st_mtim.tv_sec + 2 > now.tv_sec || st.st_ctim.tv_sec + 2 > now.tv_sec;
  return map;
}

}  // namespace

std::shared_ptr<const FolderMap> GetFolderMap(const std::string& folder, bool relist) {
  const std::string where = folder.empty() ? "." : folder;
  struct stat st;
  if (::stat(where.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  const auto key = std::make_pair(st.st_dev, st.st_ino);
  const Stamp stamp = StampOf(st);
  if (!relist) {
    std::lock_guard<std::mutex> hold(g_cacheLock);
    auto it = g_cache.find(key);
    if (it != g_cache.end() && it->second.stamp == stamp) return it->second.map;
  }
  std::shared_ptr<const FolderMap> map = List(where, st);
  if (!map) return nullptr;
  std::lock_guard<std::mutex> hold(g_cacheLock);
  if (g_cache.size() >= kMaxFolders && g_cache.find(key) == g_cache.end()) g_cache.clear();
  g_cache[key] = Entry{stamp, map};
  return map;
}

namespace {

bool Lookup(const FolderMap& map, const std::string& comp, std::string* name) {
  // Aliases are upper case and never equal a name in another case.
  const std::string upper = Upper(comp);
  auto hit = map.longOfAlias.find(upper);
  if (hit != map.longOfAlias.end()) {
    *name = hit->second;
    return true;
  }
  hit = map.longOfUpper.find(upper);
  if (hit == map.longOfUpper.end()) return false;
  *name = hit->second;
  return true;
}

}  // namespace

bool FindInFolder(const std::string& folder, const std::string& comp, std::string* name) {
  std::shared_ptr<const FolderMap> map = GetFolderMap(folder, false);
  if (!map) return false;
  if (Lookup(*map, comp, name)) return true;
  if (!map->racy) return false;
  map = GetFolderMap(folder, true);
  return map && Lookup(*map, comp, name);
}

bool AliasOf(const std::string& folder, const std::string& name, std::string* alias) {
  alias->clear();
  if (IsLegal83(name)) return true;
  // A name missing from the map proves the map old.
  for (bool relist : {false, true}) {
    std::shared_ptr<const FolderMap> map = GetFolderMap(folder, relist);
    if (!map) return false;
    auto hit = map->aliasOfLong.find(name);
    if (hit != map->aliasOfLong.end()) {
      *alias = hit->second;
      return true;
    }
  }
  return false;
}

}  // namespace posix
}  // namespace plat
