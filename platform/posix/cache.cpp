// Folders of the user's own: the cache folder and private folders.
//
// Divisions
//   1. private folders - CreatePrivateFolder (0700)
//   2. the cache       - UserCacheFolder ($XDG_CACHE_HOME, else $HOME/.cache,
//                        else the password database's home and .cache)

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. private folders

bool CreatePrivateFolder(const char* path) {
  if (!path || !*path) {
    common::KeepError(EINVAL);
    return false;
  }
  return common::Guarded(false, [&] {
    if (Sys().makeFolder(posix::Resolve(path, true).c_str(), true)) return true;
    common::KeepErrno();
    return false;
  });
}

// ---------------------------------------------------------------- 2. the cache

namespace {

// Makes folder and the parents it lacks, each private; true when it is a
// folder now.
bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (posix::Status(folder, true, &st)) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
  size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    return false;
  return Sys().makeFolder(folder.c_str(), true) || errno == EEXIST;
}

}  // namespace

uint32_t UserCacheFolder(char* buf, uint32_t size) {
  return common::Guarded(0u, [&]() -> uint32_t {
    // A relative XDG_CACHE_HOME is to be ignored, as the convention says.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    char own[4096] = "";
    if (xdg && xdg[0] == '/') {
      folder = xdg;
    } else if (home && home[0] == '/') {
      folder = std::string(home) + "/.cache";
    } else {
      // Without HOME (a service, a cleared environment): the user's own home.
      errno = ENOENT;
      if (!Sys().userHome(own, sizeof own) || own[0] != '/') {
        common::KeepError(own[0] == '/' || errno != 0 ? errno : ENOENT);
        return 0;
      }
      folder = std::string(own) + "/.cache";
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!MakeFolders(folder)) {
      common::KeepErrno();
      return 0;
    }
    return posix::CopyOut(folder, buf, size);
  });
}

}  // namespace plat
