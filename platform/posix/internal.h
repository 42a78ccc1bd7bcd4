// Shared pieces of the POSIX backend: native paths, the length rule, the
// 8.3 alias rules, the per-folder alias cache and path resolution.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/backend.h"

namespace plat {
namespace posix {

// ---- strings

// path with every '\' turned into '/'.
std::string Native(const char* path);
// ASCII upper case; other bytes unchanged.
std::string Upper(const std::string& s);
// The length rule (shared with the other backend).
inline uint32_t CopyOut(const std::string& s, char* buf, uint32_t size) {
  return common::CopyOut(s, buf, size);
}

// The attribute bits of an entry called name with status st.
uint32_t AttributesOf(const std::string& name, const struct stat& st);

// ---- 8.3 names

// True for a legal 8.3 name, and for "." and "..".
bool IsLegal83(const std::string& name);

// The aliases of one folder, from one listing.
struct FolderMap {
  std::vector<std::string> names;                                 // byte order, no "." ".."
  std::unordered_map<std::string, std::string> aliasOfLong;       // non-8.3 names only
  std::unordered_map<std::string, std::string> longOfAlias;       // alias (upper) -> name
  std::unordered_map<std::string, std::string> longOfUpper;       // upper(name) -> name
  bool racy = false;  // listed so soon after a change that the stamp may hide the next one
};

// The cached map of folder (a native path; "" means "."), listing it when it
// is new or changed; relist forces a fresh listing. nullptr when the folder
// cannot be listed.
std::shared_ptr<const FolderMap> GetFolderMap(const std::string& folder, bool relist);
// The real name in folder for comp (an alias, or a name in another case).
bool FindInFolder(const std::string& folder, const std::string& comp, std::string* name);
// The alias of name, an entry of folder ("" when name is 8.3 already);
// false when the folder cannot be listed or has no such entry.
bool AliasOf(const std::string& folder, const std::string& name, std::string* alias);

// ---- resolution

// The native path to hand to the system for path: the path itself when it
// exists (or, forCreate, when its parent does), else alias components
// replaced by the names they stand for.
std::string Resolve(const char* path, bool forCreate);

}  // namespace posix
}  // namespace plat
