// Programs and modules on POSIX: the running program's path, loading a
// module, and handing a document to the desktop's opener.
//
// Divisions
//   1. program  - ProgramPath
//   2. modules  - LoadModule, ModuleEntry, ModuleEntryOrdinal,
//                 UnloadModule
//   3. desktop  - OpenWithDesktop
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

extern char** environ;

namespace plat {

// ---------------------------------------------------------------- 1. program

uint32_t ProgramPath(char* buf, uint32_t size) {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", &path[0], path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return 0;
  path.resize(static_cast<size_t>(n));
  return posix::CopyOut(path, buf, size);
}

// ---------------------------------------------------------------- 2. modules

ModuleHandle LoadModule(const char* path, char* error, uint32_t errorSize) {
  std::string native = posix::Resolve(path, false);
  // dlopen searches the library path for a name without a '/'.
  if (native.find('/') == std::string::npos) native = "./" + native;
  void* h = ::dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h && error && errorSize > 0) {
    const char* why = ::dlerror();
    std::strncpy(error, why ? why : "cannot load", errorSize - 1);
    error[errorSize - 1] = '\0';
  }
  return h;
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
  if (!(display && *display) && !(wayland && *wayland)) return false;

  // The opener gets the path as one argument; no shell is involved.
  std::string file = posix::Native(path);
  char opener[] = "xdg-open";
  char* argv[] = {opener, &file[0], nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace plat
