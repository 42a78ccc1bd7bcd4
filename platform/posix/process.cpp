// The process: module file names, temporary folders, thread ids, message
// boxes and message dispatch.
//
// Divisions
//   1. modules   - ModulePath
//   2. temporary - MakeTempFolder
//   3. threads   - ThreadId
//   4. messages  - the default box and window-message dispatch behind the shared hooks

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. modules

namespace {

bool ModuleFile(const void* address, std::string* file) {
  Dl_info info;
  struct link_map* module = nullptr;
  if (!address || !::dladdr1(address, &info, reinterpret_cast<void**>(&module), RTLD_DL_LINKMAP)) {
    errno = ENOENT;
    return false;
  }
  // The program itself has no name in the link map: ask the kernel.
  if (module && module->l_name && module->l_name[0] == '\0') {
    char exe[PATH_MAX];
    int64_t n = Sys().readLink("/proc/self/exe", exe, sizeof exe);
    if (n > 0 && static_cast<size_t>(n) < sizeof exe) {
      file->assign(exe, static_cast<size_t>(n));
      return true;
    }
  }
  const char* name = module && module->l_name && *module->l_name ? module->l_name : info.dli_fname;
  if (!name || !*name) {
    errno = ENOENT;
    return false;
  }
  char real[PATH_MAX];
  *file = Sys().realPath(name, real, sizeof real) ? real : name;
  return true;
}

}  // namespace

uint32_t ModulePath(const void* address, char* buf, uint32_t size) {
  return common::Guarded<uint32_t>(0, [&]() -> uint32_t {
    std::string file;
    if (!ModuleFile(address, &file)) {
      common::KeepErrno();
      return 0;
    }
    if (!buf || size == 0) {
      common::KeepError(EINVAL);
      return 0;
    }
    // Too long: cut, as the other platform does.
    size_t n = file.size() < size - 1 ? file.size() : size - 1;
    std::memcpy(buf, file.data(), n);
    buf[n] = '\0';
    return static_cast<uint32_t>(n);
  });
}

// ---------------------------------------------------------------- 2. temporary

namespace {

std::string TempBase() {
  const char* env = std::getenv("TMPDIR");
  std::string base = env && *env ? env : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

uint32_t TempFolderPath(char* buf, uint32_t size) {
  return common::Guarded(0u, [&] { return common::CopyOut(TempBase(), buf, size); });
}

bool MakeTempFolder(char* buf, uint32_t size) {
  return common::Guarded(false, [&] {
    std::string tmpl = TempBase() + "/plat-XXXXXX";
    if (!buf || tmpl.size() + 1 > size) {
      common::KeepError(ERANGE);
      return false;
    }
    if (!Sys().makeTempFolder(&tmpl[0])) {
      common::KeepErrno();
      return false;
    }
    std::memcpy(buf, tmpl.c_str(), tmpl.size() + 1);
    return true;
  });
}

// ---------------------------------------------------------------- 3. threads

uint32_t ThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// ---------------------------------------------------------------- 4. messages

int backend::DefaultMessage(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return 1;
}

void backend::DispatchWindowMessages() {}  // no window messages here

}  // namespace plat
