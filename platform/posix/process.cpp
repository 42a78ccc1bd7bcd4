// The process: module file names, temporary folders, thread ids, message
// boxes and message dispatch.
//
// Divisions
//   1. modules   - ModulePath
//   2. temporary - MakeTempFolder
//   3. threads   - ThreadId, UsableProcessors (affinity and the cgroup's quota), RunWorkers
//   4. messages  - the default box and window-message dispatch behind the shared hooks

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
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

namespace {

// A small file's text through the table; false when it cannot be read.
bool ReadSmallFile(const std::string& path, std::string* text) {
  FileHandle h = Sys().open(path.c_str(), kOpenRead);
  if (h == kInvalidFile) return false;
  text->clear();
  char buf[1024];
  int64_t n;
  while ((n = Sys().read(h, buf, sizeof buf)) > 0 && text->size() < 65536)
    text->append(buf, static_cast<size_t>(n));
  Sys().close(h);
  return n >= 0;
}

// The whole processors that quota microseconds in every period allow
// (rounded up; at least 1); 0 when the text sets no limit ("max", -1).
uint32_t ProcessorsOfQuota(const std::string& quota, const std::string& period) {
  char* end = nullptr;
  long long q = std::strtoll(quota.c_str(), &end, 10);
  if (end == quota.c_str() || q <= 0) return 0;
  long long p = std::strtoll(period.c_str(), &end, 10);
  if (end == period.c_str() || p <= 0) return 0;
  long long n = (q + p - 1) / p;
  return n >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n < 1 ? 1 : n);
}

// The tightest CPU quota on the way from the cgroup at path up to the root
// of the hierarchy mounted at mount; 0 when none is set. v2 keeps "QUOTA
// PERIOD" in cpu.max; v1 keeps cpu.cfs_quota_us and cpu.cfs_period_us.
uint32_t QuotaOnTheWay(const std::string& mount, std::string path, bool v2) {
  uint32_t best = 0;
  for (;;) {
    const std::string at = mount + (path == "/" ? "" : path);
    std::string quota, period;
    if (v2) {
      std::string text;
      if (ReadSmallFile(at + "/cpu.max", &text)) {
        size_t space = text.find(' ');
        quota = text.substr(0, space);
        period = space == std::string::npos ? "" : text.substr(space + 1);
      }
    } else if (ReadSmallFile(at + "/cpu.cfs_quota_us", &quota)) {
      ReadSmallFile(at + "/cpu.cfs_period_us", &period);
    }
    uint32_t n = ProcessorsOfQuota(quota, period);
    if (n && (!best || n < best)) best = n;
    if (path.empty() || path == "/") return best;
    size_t slash = path.rfind('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
}

// The CPU quota of the process's cgroup (from /proc/self/cgroup); 0 when none.
uint32_t CgroupQuota() {
  std::string groups;
  if (!ReadSmallFile("/proc/self/cgroup", &groups)) return 0;
  uint32_t best = 0;
  size_t start = 0;
  while (start < groups.size()) {
    size_t end = groups.find('\n', start);
    if (end == std::string::npos) end = groups.size();
    const std::string line = groups.substr(start, end - start);
    start = end + 1;
    // "ID:CONTROLLERS:PATH"; v2 has ID 0 and no controllers.
    size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string path = line.substr(second + 1);
    uint32_t n = 0;
    if (line.compare(0, first, "0") == 0 && controllers == ",,")
      n = QuotaOnTheWay("/sys/fs/cgroup", path, true);
    else if (controllers.find(",cpu,") != std::string::npos)
      n = QuotaOnTheWay("/sys/fs/cgroup/cpu", path, false);
    if (n && (!best || n < best)) best = n;
  }
  return best;
}

}  // namespace

uint32_t UsableProcessors() {
  const int saved = errno;  // a service that cannot fail keeps the last error
  int64_t n = Sys().affinity ? Sys().affinity() : -1;
  if (n < 1) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    n = online > 0 ? online : 1;
  }
  uint32_t count = n >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
  uint32_t quota = CgroupQuota();
  if (quota && quota < count) count = quota;
  errno = saved;
  return count;
}
uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

namespace {

struct Worker {
  void (*work)(uint32_t index, void* context);
  void* context;
  uint32_t index;
};

void* RunWorker(void* arg) {
  const Worker* w = static_cast<const Worker*>(arg);
  w->work(w->index, w->context);
  return nullptr;
}

}  // namespace

uint32_t RunWorkers(uint32_t count, void (*work)(uint32_t index, void* context), void* context) {
  constexpr uint32_t kMost = 64;
  if (count > kMost) count = kMost;
  Worker workers[kMost];
  pthread_t threads[kMost];
  bool started[kMost] = {};
  uint32_t ran = 1;
  // The threads start with the interrupt signals blocked, so that a handler
  // runs on the calling thread alone.
  sigset_t interrupts, before;
  sigemptyset(&interrupts);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
  const bool held = count > 1 && ::pthread_sigmask(SIG_BLOCK, &interrupts, &before) == 0;
  for (uint32_t i = 1; i < count; ++i) {
    workers[i] = Worker{work, context, i};
    started[i] = ::pthread_create(&threads[i], nullptr, RunWorker, &workers[i]) == 0;
    ran += started[i] ? 1 : 0;
  }
  if (held) ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  work(0, context);
  for (uint32_t i = 1; i < count; ++i)
    if (started[i]) ::pthread_join(threads[i], nullptr);
  return ran;
}

void YieldThread() { ::sched_yield(); }

// ---------------------------------------------------------------- 4. messages

int backend::DefaultMessage(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
  return 1;
}

void backend::DispatchWindowMessages() {}  // no window messages here

}  // namespace plat
