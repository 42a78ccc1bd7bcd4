// Temporaries: a fixed table of the files a build made for itself, which a
// signal handler can empty with unlink alone. Each is listed in the owner
// record (common/owners.cpp), which the handler removes after them.
//
// Divisions
//   1. the table   - common/temporary_table.h, holding full native paths
//   2. entries     - RegisterTemporary, UnregisterTemporary, RemoveTemporaries
//   3. interrupts  - RemoveTemporariesOnInterrupt
//   4. made new    - CreateNewTemporary, RegisterTemporaryBeingMade, TemporaryMade
//   5. raw calls   - the owner records' file calls, around the fault table

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/backend.h"
#include "common/temporary_table.h"
#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. the table

constexpr size_t kPathSize = 4096;

common::TemporaryTable<kPathSize> g_table;

// The full native path of path, as the handler will hand it to the system:
// full and resolved now, since the current directory may change later. False
// with the reason kept.
bool FullNative(const char* path, std::string* native) {
  char full[kPathSize];
  uint32_t n = FullPath(path, full, sizeof full);
  if (n == 0) return false;  // FullPath kept its reason
  if (n >= sizeof full) {
    common::KeepError(ENAMETOOLONG);
    return false;
  }
  *native = posix::Resolve(full, true);
  if (native->size() >= kPathSize) {
    common::KeepError(ENAMETOOLONG);
    return false;
  }
  return true;
}

int Claim(const std::string& native, int state) { return g_table.Claim(native.c_str(), state, ENFILE); }

}  // namespace

// ---------------------------------------------------------------- 2. entries

int RegisterTemporary(const char* path) {
  if (!path || !*path) {
    common::KeepError(EINVAL);
    return -1;
  }
  return common::Guarded(-1, [&] {
    std::string native;
    return FullNative(path, &native) ? Claim(native, common::kLive) : -1;
  });
}

void UnregisterTemporary(int slot) { g_table.Unregister(slot); }

// Only unlink, rmdir, nanosleep and atomic loads: this runs inside signal handlers. It goes
// around the fault table, whose first use may initialise it.
void RemoveTemporaries() {
  int saved = errno;
  // A file being made on another thread (which holds these signals off)
  // is waited for, a little: made, it is removed below; not made, its slot
  // is free again.
  // Files first, then the folders they were in, now empty.
  g_table.RemoveAll(
      [] {
        struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
      },
      [](const char* path) { return ::unlink(path) != 0 && errno == EISDIR; },
      [](const char* path) { ::rmdir(path); });
  if (const char* record = common::OwnerRecordForSignal()) ::unlink(record);
  errno = saved;
}

// ---------------------------------------------------------------- 3. interrupts

namespace {

// The note an interrupt writes: two buffers, the live one named by an
// atomic index, so that the handler never reads one half written.
struct Note {
  char text[2][1025];
  size_t length[2];
};
Note g_note;
std::atomic<int> g_noteLive{-1};

volatile sig_atomic_t g_exitCode = 1;
std::atomic<bool> g_lineOpen{false};

// What an interrupt does, with its line (and the line end after it) or none.
[[noreturn]] void End(const char* line, size_t length, const char* after, int exitCode) {
  if (g_lineOpen.load()) {
    ssize_t put = ::write(STDERR_FILENO, "\n", 1);
    (void)put;  // nothing else can be done in a handler
  }
  g_table.End();
  if (line) {
    ssize_t put = ::write(STDERR_FILENO, line, length);
    put = ::write(STDERR_FILENO, after, std::strlen(after));
    (void)put;
  }
  RemoveTemporaries();
  ::_exit(exitCode);
}

void OnInterrupt(int) {
  const int live = g_noteLive.load();
  if (live < 0) End(nullptr, 0, "", g_exitCode);
  End(g_note.text[live], g_note.length[live], "", g_exitCode);
}

}  // namespace

void EndRemovingTemporaries(const char* line, int exitCode) {
  // An interrupt meanwhile would only do the same.
  sigset_t held;
  sigemptyset(&held);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, s);
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
  End(line ? line : "", line ? std::strlen(line) : 0, "\n", exitCode);
}

void SetErrorLineOpen(bool open) { g_lineOpen.store(open); }

void SetInterruptNote(const char* line) {
  if (!line || !*line) {
    g_noteLive.store(-1);
    return;
  }
  const int next = g_noteLive.load() == 0 ? 1 : 0;
  size_t n = std::strlen(line);
  if (n > sizeof g_note.text[next] - 2) n = sizeof g_note.text[next] - 2;
  std::memcpy(g_note.text[next], line, n);
  g_note.text[next][n] = '\n';
  g_note.length[next] = n + 1;
  g_noteLive.store(next);
}

bool RemoveTemporariesOnInterrupt(int exitCode) {
  g_exitCode = exitCode;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = OnInterrupt;
  // A second signal waits while the first one cleans up.
  sigemptyset(&action.sa_mask);
  for (int s : signals) sigaddset(&action.sa_mask, s);
  for (int s : signals) {
    struct sigaction old;
    if (::sigaction(s, nullptr, &old) != 0) {
      common::KeepErrno();
      return false;
    }
    // A signal the process was told to ignore (nohup) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    if (::sigaction(s, &action, nullptr) != 0) {
      common::KeepErrno();
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- 4. made new

// The interrupt signals are held off on this thread, so the handler never
// runs here while the slot waits for its file; on another thread it waits
// for this one (see RemoveTemporaries).
FileHandle CreateNewTemporary(const char* path, int* slot) {
  if (slot) *slot = -1;
  if (!path || !*path) {
    common::KeepError(ENOENT);
    return kInvalidFile;
  }
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
  int held = ::pthread_sigmask(SIG_BLOCK, &interrupts, &old);
  if (held != 0) {
    common::KeepError(held);
    return kInvalidFile;
  }
  FileHandle h = common::Guarded(kInvalidFile, [&] {
    std::string native;
    if (!FullNative(path, &native)) return kInvalidFile;
    const int at = Claim(native, common::kCreating);
    FileHandle made = Sys().open(native.c_str(), kOpenCreateNew);
    if (made == kInvalidFile) common::KeepErrno();
    if (at >= 0 && made == kInvalidFile) g_table.Release(at);
    if (at >= 0 && made != kInvalidFile) g_table.SetLive(at);
    if (slot && made != kInvalidFile) *slot = at;
    return made;
  });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return h;
}

// The file's thread holds the interrupt signals off from the claim until
// TemporaryMade, so the handler never runs there meanwhile; on another
// thread it waits for this one (see RemoveTemporaries).
namespace {
thread_local sigset_t t_before;
thread_local bool t_holding = false;

void Hold() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
  t_holding = ::pthread_sigmask(SIG_BLOCK, &interrupts, &t_before) == 0;
}

void Unhold() {
  if (t_holding) ::pthread_sigmask(SIG_SETMASK, &t_before, nullptr);
  t_holding = false;
}
}  // namespace

int RegisterTemporaryBeingMade(const char* path) {
  if (!path || !*path) {
    common::KeepError(EINVAL);
    return -1;
  }
  Hold();
  const int at = common::Guarded(-1, [&] {
    std::string native;
    return FullNative(path, &native) ? Claim(native, common::kCreating) : -1;
  });
  if (at < 0) {
    Unhold();
    return -1;
  }
  // The process is ending: this file is never made, and the handler ends it.
  while (g_table.Ending()) {
    struct timespec pause = {0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return at;
}

void TemporaryMade(int slot, bool made) {
  if (slot >= 0 && slot < common::TemporaryTable<kPathSize>::kSlots) {
    if (made)
      g_table.SetLive(slot);
    else
      g_table.Release(slot);
  }
  Unhold();
}

}  // namespace plat

// ---------------------------------------------------------------- 5. raw calls for the owner records


namespace plat {
namespace backend {

namespace {

// A folder only its owner, this user, may change; made when missing.
bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 022) == 0;
}

std::string CacheBase() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache";
  struct passwd pw, *found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return std::string(pw.pw_dir) + "/.cache";
  return "";
}

}  // namespace

std::string OwnersFolder() {
  std::string base = CacheBase();
  if (base.empty()) return "";
  // The cache folder itself may be shared with other programs; ours is private.
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return "";
  std::string folder = base + "/tralvo32-owners";
  return PrivateFolder(folder) ? folder + "/" : "";
}

FileHandle RawCreate(const char* path) {
  int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd < 0 ? kInvalidFile : fd;
}

FileHandle RawOpen(const char* path) {
  int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return kInvalidFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kInvalidFile;
  }
  return fd;
}

bool RawTryLock(FileHandle h) {
  int r;
  do {
    r = ::flock(static_cast<int>(h), LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

bool RawWrite(FileHandle h, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(h), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string RawRead(FileHandle h, size_t most) {
  std::string text;
  char buf[65536];
  while (text.size() < most) {
    ssize_t n = ::pread(static_cast<int>(h), buf, sizeof buf, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

bool RawSize(FileHandle h, uint64_t* size) {
  struct stat st;
  if (::fstat(static_cast<int>(h), &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

void RawClose(FileHandle h) { ::close(static_cast<int>(h)); }

bool RawRemove(const char* path) { return ::unlink(path) == 0; }

bool RawIsFile(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> RawList(const char* folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder);
  if (!d) return names;
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

}  // namespace backend
}  // namespace plat
