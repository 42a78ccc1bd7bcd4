// Folders of the user's own: the cache folder and private folders.
//
// Divisions
//   1. private folders - CreatePrivateFolder (0700), IsPrivateFolder
//   2. the cache       - UserCacheFolder ($XDG_CACHE_HOME, else $HOME/.cache,
//                        else the password database's home and .cache)

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool IsPrivateFolder(const char* path) {
  if (!path || !*path) {
    common::KeepError(EINVAL);
    return false;
  }
  return common::Guarded(false, [&] {
    struct stat st;
    if (!posix::Status(posix::Resolve(path, false), false, &st)) {
      common::KeepErrno();
      return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  });
}

// ---------------------------------------------------------------- 2. the cache

namespace {

// Makes folder (private) where its parent exists: a missing home is never
// made; true when it is a folder now.
bool MakeCacheFolder(const std::string& folder) {
  struct stat st;
  if (posix::Status(folder, true, &st)) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  if (errno != ENOENT) return false;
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
    if (!MakeCacheFolder(folder)) {
      common::KeepErrno();
      return 0;
    }
    return posix::CopyOut(folder, buf, size);
  });
}

}  // namespace plat
