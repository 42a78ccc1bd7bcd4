// Paths: resolving alias components, the short form, the full form and the
// current directory.
//
// Divisions
//   1. resolution        - Resolve
//   2. short form        - ShortPath
//   3. full form, cwd    - FullPath, GetCwd, SetCwd

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform.h"
#include "posix/internal.h"

namespace plat {
namespace posix {

// ---------------------------------------------------------------- 1. resolution

namespace {

bool Exists(const std::string& native) {
  struct stat st;
  return ::lstat(native.c_str(), &st) == 0;
}

std::string ParentOf(const std::string& native) {
  size_t end = native.find_last_not_of('/');
  if (end == std::string::npos) return "/";
  size_t slash = native.rfind('/', end);
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : native.substr(0, slash);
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

// Component by component from the start; the first one found nowhere ends
// the walk and the rest goes on literally, so that a new file can be made
// inside a folder named by its alias.
std::string ResolveComponents(const std::string& native) {
  std::vector<std::string> parts = Components(native);
  std::string out = native[0] == '/' ? "/" : "";
  bool found = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& comp = parts[i];
    std::string name;
    if (!found || comp == "." || comp == ".." || Exists(out + comp)) {
      out += comp;
    } else if (FindInFolder(out, comp, &name)) {
      out += name;
    } else {
      found = false;
      out += comp;
    }
    if (i + 1 < parts.size()) out += '/';
  }
  if (native.back() == '/' && !out.empty() && out.back() != '/') out += '/';
  return out;
}

}  // namespace

std::string Resolve(const char* path, bool forCreate) {
  std::string native = Native(path);
  if (native.empty() || Exists(native)) return native;
  if (forCreate && Exists(ParentOf(native))) return native;
  return ResolveComponents(native);
}

// ---------------------------------------------------------------- 2. short form

namespace {

// The real name of comp inside folder (a resolved native path ending in '/',
// or "" for the current directory) and the short form that stands for it.
bool ShortComponent(const std::string& folder, const std::string& comp, std::string* name,
                    std::string* shortForm) {
  if (comp == "." || comp == "..") {
    *name = *shortForm = comp;
    return true;
  }
  if (Exists(folder + comp)) {
    *name = comp;
  } else if (!FindInFolder(folder, comp, name)) {
    return false;
  }
  if (IsLegal83(comp)) {
    *shortForm = comp;
    return true;
  }
  return AliasOf(folder, *name, shortForm);
}

}  // namespace

}  // namespace posix

uint32_t ShortPath(const char* path, char* buf, uint32_t size) {
  if (!path || !*path) return 0;
  std::string native = posix::Resolve(path, false);
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) return 0;

  // Each component on its own, the separators exactly as given, so that the
  // short form of a folder is a prefix of the short forms beneath it.
  const std::string given = path;
  std::string real, out;
  size_t i = 0;
  while (i <= given.size()) {
    size_t j = i;
    while (j < given.size() && !IsSeparator(given[j])) ++j;
    if (j > i) {
      std::string name, shortForm;
      if (!posix::ShortComponent(real, given.substr(i, j - i), &name, &shortForm)) return 0;
      real += name;
      out += shortForm;
    }
    if (j < given.size()) {
      real += '/';
      out += given[j];
    }
    i = j + 1;
  }
  return posix::CopyOut(out, buf, size);
}

// ---------------------------------------------------------------- 3. full form, cwd

namespace {

bool CurrentDir(std::string* cwd) {
  std::vector<char> buf(256);
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) {
      *cwd = buf.data();
      return true;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return false;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

uint32_t FullPath(const char* path, char* buf, uint32_t size) {
  if (!path) return 0;
  std::string joined = posix::Native(path);
  if (joined.empty() || joined[0] != '/') {
    std::string cwd;
    if (!CurrentDir(&cwd)) return 0;
    joined = joined.empty() ? cwd : cwd + "/" + joined;
  }
  std::vector<std::string> kept;
  for (std::string& comp : posix::Components(joined)) {
    if (comp == ".") continue;
    if (comp == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(comp));
  }
  std::string out;
  for (const std::string& comp : kept) out += "/" + comp;
  if (out.empty() || (*path && IsSeparator(joined.back()))) out += "/";
  return posix::CopyOut(out, buf, size);
}

uint32_t GetCwd(char* buf, uint32_t size) {
  std::string cwd;
  if (!CurrentDir(&cwd)) return 0;
  return posix::CopyOut(cwd, buf, size);
}

bool SetCwd(const char* path) {
  if (!path || !*path) return false;
  return ::chdir(posix::Resolve(path, false).c_str()) == 0;
}

}  // namespace plat
