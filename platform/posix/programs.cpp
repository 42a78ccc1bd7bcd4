// Programs and modules on POSIX: the running program's path, loading a
// module, and handing a document to the desktop's opener.
//
// Divisions
//   1. program  - ProgramPath
//   2. modules  - LoadModule, ModuleEntry, ModuleEntryOrdinal,
//                 UnloadModule
//   3. desktop  - OpenWithDesktop
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. program

uint32_t ProgramPath(char* buf, uint32_t size) {
  return common::Guarded<uint32_t>(0, [&]() -> uint32_t {
    char path[PATH_MAX];
    int64_t n = Sys().readLink("/proc/self/exe", path, sizeof path);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
      common::KeepError(n < 0 ? errno : ENAMETOOLONG);
      return 0;
    }
    return posix::CopyOut(std::string(path, static_cast<size_t>(n)), buf, size);
  });
}

// ---------------------------------------------------------------- 2. modules

ModuleHandle LoadModule(const char* path, char* error, uint32_t errorSize) {
  if (!path || !*path) {
    common::KeepError(ENOENT);
    return nullptr;
  }
  return common::Guarded<ModuleHandle>(nullptr, [&]() -> ModuleHandle {
    std::string native = posix::Resolve(path, false);
    // dlopen searches the library path for a name without a '/'.
    if (native.find('/') == std::string::npos) native = "./" + native;
    void* h = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      // The loader keeps no errno of its own: say why when the file is not there.
      struct stat st;
      common::KeepError(posix::Status(native, true, &st) ? ENOEXEC : errno);
      if (error && errorSize > 0) {
        const char* why = ::dlerror();
        std::strncpy(error, why ? why : "cannot load", errorSize - 1);
        error[errorSize - 1] = '\0';
      }
    }
    return h;
  });
}

void* ModuleEntry(ModuleHandle module, const char* name) {
  return module ? ::dlsym(module, name) : nullptr;
}

void* ModuleEntryOrdinal(ModuleHandle /*module*/, uint16_t /*ordinal*/) { return nullptr; }

void UnloadModule(ModuleHandle module) {
  if (module) ::dlclose(module);
}

// ---------------------------------------------------------------- 3. desktop

bool OpenWithDesktop(const char* path) {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(display && *display) && !(wayland && *wayland)) {
    common::KeepError(ENXIO);
    return false;
  }
  if (!path || !*path) {
    common::KeepError(ENOENT);
    return false;
  }
  return common::Guarded(false, [&] {
    // The opener gets the path as one argument; no shell is involved.
    int status = Sys().spawn("xdg-open", posix::Native(path).c_str());
    if (status < 0) {
      common::KeepErrno();
      return false;
    }
    if (status != 0) common::KeepError(ECHILD);
    return status == 0;
  });
}

}  // namespace plat
