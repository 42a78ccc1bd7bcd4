// Resolving paths through the alias maps in a companion. A companion runs
// for one package and resolves few paths with aliases in them, so it keeps
// no cache (and needs no watches, stamps or lock): a folder is listed only
// when a component inside it may be an alias and names no entry as it is
// (every alias holds '~'). The results are those of the cache
// (alias_cache.cpp); a path that names many aliases resolves slower.
//
// Divisions
//   1. one folder  - the entry a component names
//   2. services    - CurrentFolderMap, FindEntry, Resolve, ShortForm

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>

#include "platform.h"
#include "posix/internal.h"

namespace plat {
namespace posix {

// ---------------------------------------------------------------- 1. one folder

namespace {

bool IsDots(const std::string& comp) { return comp == "." || comp == ".."; }

// The entry comp of the folder at here (a native path that is "" or ends in
// '/'); false when there is none (errno says why). An unlistable folder still
// lets a name through that exists as it is; its alias is unknown.
bool FindIn(const std::string& here, const std::string& comp, Found* found) {
  std::shared_ptr<FolderMap> map = ListFolderMap(here.empty() ? "." : here);
  if (map) {
    if (LookUpEntry(*map, comp, found)) return true;
    errno = ENOENT;
    return false;
  }
  struct stat st;
  if (!Status(here + comp, false, &st)) return false;
  found->name = comp;
  found->alias.clear();
  found->type = TypeOf(st);
  found->listed = false;
  return true;
}

// The real name of comp in the folder at here: comp itself where an entry of
// that name exists (a name is looked up before any alias, so one status call
// answers and the folder is not listed), else the name its alias stands for.
bool RealName(const std::string& here, const std::string& comp, std::string* name) {
  struct stat st;
  if (Status(here + comp, false, &st)) {
    *name = comp;
    return true;
  }
  Found found;
  if (!FindIn(here, comp, &found)) return false;
  *name = found.name;
  return true;
}

// The native path of folder with its alias components replaced, ending in
// '/' (or "" for the current folder); false when an alias names nothing.
bool RealFolder(const std::string& folder, std::string* here) {
  *here = !folder.empty() && folder[0] == '/' ? "/" : "";
  for (const std::string& comp : Components(folder)) {
    std::string name;
    if (!IsDots(comp) && comp.find('~') != std::string::npos) {
      if (!RealName(*here, comp, &name)) return false;
      *here += name + "/";
    } else {
      *here += comp + "/";
    }
  }
  return true;
}

// True when the entry found at here (followed by a separator) is a folder.
bool IsFolder(const std::string& here, const Found& found) {
  if (found.type == DT_DIR) return true;
  if (found.type != DT_LNK && found.type != DT_UNKNOWN) return false;
  struct stat st;
  return Status(here + found.name, true, &st) && S_ISDIR(st.st_mode);
}

}  // namespace

// ---------------------------------------------------------------- 2. services

std::shared_ptr<const FolderMap> CurrentFolderMap(const std::string& folder) {
  std::string here;
  if (!RealFolder(folder, &here)) return nullptr;
  return ListFolderMap(here.empty() ? "." : here);
}

bool FindEntry(const std::string& folder, const std::string& comp, Found* found) {
  std::string here;
  return RealFolder(folder, &here) && FindIn(here, comp, found);
}

std::string Resolve(const char* path, bool forCreate) {
  std::string native = Native(path);
  // Every alias holds '~': a path without one names only real names.
  if (native.empty() || native.find('~') == std::string::npos) return native;
  const std::vector<std::string> parts = Components(native);
  std::string out = native[0] == '/' ? "/" : "";
  bool found = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& comp = parts[i];
    const bool last = i + 1 == parts.size();
    std::string name;
    if (!found || IsDots(comp) || (forCreate && last) || comp.find('~') == std::string::npos) {
      out += comp;
    } else if (RealName(out, comp, &name)) {
      out += name;
    } else {
      found = false;  // the rest goes on as it is
      out += comp;
    }
    if (!last) out += '/';
  }
  if (native.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  return out;
}

bool ShortForm(const std::string& given, std::string* out) {
  if (Native(given.c_str()).empty()) return false;
  // Each component on its own, the separators exactly as given, so that the
  // short form of a folder is a prefix of the short forms beneath it.
  out->clear();
  std::string here = IsSeparator(given[0]) ? "/" : "";
  bool dots = false;  // the path ends in "." or "..", which is taken on trust
  size_t i = 0;
  while (i <= given.size()) {
    size_t j = i;
    while (j < given.size() && !IsSeparator(given[j])) ++j;
    if (j > i) {
      const std::string comp = given.substr(i, j - i);
      dots = IsDots(comp);
      if (dots) {
        *out += comp;
        here += comp + "/";
      } else {
        Found found;
        if (!FindIn(here, comp, &found)) return false;
        const std::string& shortForm = IsLegal83(comp) ? comp : found.alias;
        if (shortForm.empty()) return false;  // no alias known or none left
        if (j < given.size() && !IsFolder(here, found)) {
          errno = ENOTDIR;
          return false;
        }
        *out += shortForm;
        here += found.name + "/";
      }
    }
    if (j < given.size()) *out += given[j];
    i = j + 1;
  }
  struct stat st;
  return !dots || Status(here, true, &st);
}

}  // namespace posix
}  // namespace plat
