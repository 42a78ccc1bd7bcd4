// Temporaries: a fixed table of the files a build made for itself, which a
// signal handler can empty with unlink alone.
//
// Divisions
//   1. the table   - slots with an atomic state and a full native path
//   2. entries     - RegisterTemporary, UnregisterTemporary, RemoveTemporaries
//   3. interrupts  - RemoveTemporariesOnInterrupt
//   4. made new    - CreateNewTemporary

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. the table

// A slot is free, being written (its path is not to be trusted yet), live,
// or waiting for its file to be made (CreateNewTemporary: the file may or may
// not be there yet, and a file already there is someone else's).
enum SlotState : int { kFree = 0, kWriting = 1, kLive = 2, kCreating = 3 };
constexpr int kSlots = 128;
constexpr size_t kPathSize = 4096;

struct Slot {
  std::atomic<int> state;
  char path[kPathSize];
};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler reads the states");

Slot g_slots[kSlots];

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

// A free slot holding native, left in state; -1 (reason kept) when every
// slot is in use.
int Claim(const std::string& native, int state) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(g_slots[i].path, native.c_str(), native.size() + 1);
    g_slots[i].state.store(state);
    return i;
  }
  common::KeepError(ENFILE);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- 2. entries

int RegisterTemporary(const char* path) {
  if (!path || !*path) {
    common::KeepError(EINVAL);
    return -1;
  }
  return common::Guarded(-1, [&] {
    std::string native;
    return FullNative(path, &native) ? Claim(native, kLive) : -1;
  });
}

void UnregisterTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  g_slots[slot].state.store(kFree);
}

// Only unlink, rmdir, nanosleep and atomic loads: this runs inside signal handlers. It goes
// around the fault table, whose first use may initialise it.
void RemoveTemporaries() {
  int saved = errno;
  // A file being made on another thread (which holds these signals off)
  // is waited for, a little: made, it is removed below; not made, its slot
  // is free again.
  for (Slot& slot : g_slots)
    for (int waits = 0; waits < 1000 && slot.state.load() == kCreating; ++waits) {
      struct timespec pause = {0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  // Files first, then the folders they were in, now empty.
  bool folders = false;
  for (Slot& slot : g_slots)
    if (slot.state.load() == kLive && ::unlink(slot.path) != 0 && errno == EISDIR) folders = true;
  if (folders)
    for (Slot& slot : g_slots)
      if (slot.state.load() == kLive) ::rmdir(slot.path);
  errno = saved;
}

// ---------------------------------------------------------------- 3. interrupts

namespace {

volatile sig_atomic_t g_exitCode = 1;

void OnInterrupt(int) {
  RemoveTemporaries();
  ::_exit(g_exitCode);
}

}  // namespace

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
    const int at = Claim(native, kCreating);
    FileHandle made = Sys().open(native.c_str(), kOpenCreateNew);
    if (made == kInvalidFile) common::KeepErrno();
    if (at >= 0) g_slots[at].state.store(made == kInvalidFile ? kFree : kLive);
    if (slot && made != kInvalidFile) *slot = at;
    return made;
  });
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return h;
}

}  // namespace plat
