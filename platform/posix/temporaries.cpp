// Temporaries: a fixed table of the files a build made for itself, which a
// signal handler can empty with unlink alone.
//
// Divisions
//   1. the table   - slots with an atomic state and a full native path
//   2. entries     - RegisterTemporary, UnregisterTemporary, RemoveTemporaries
//   3. interrupts  - RemoveTemporariesOnInterrupt

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "platform.h"
#include "posix/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. the table

// A slot is free, being written (its path is not to be trusted yet) or live.
enum SlotState : int { kFree = 0, kWriting = 1, kLive = 2 };
constexpr int kSlots = 128;
constexpr size_t kPathSize = 4096;

struct Slot {
  std::atomic<int> state;
  char path[kPathSize];
};
static_assert(ATOMIC_INT_LOCK_FREE == 2, "the signal handler reads the states");

Slot g_slots[kSlots];

}  // namespace

// ---------------------------------------------------------------- 2. entries

int RegisterTemporary(const char* path) {
  if (!path || !*path) {
    common::KeepError(EINVAL);
    return -1;
  }
  return common::Guarded(-1, [&] {
    // Full and resolved now: the current directory may change later, and the
    // handler can only hand the system a finished path.
    char full[kPathSize];
    uint32_t n = FullPath(path, full, sizeof full);
    if (n == 0) return -1;  // FullPath kept its reason
    if (n >= sizeof full) {
      common::KeepError(ENAMETOOLONG);
      return -1;
    }
    std::string native = posix::Resolve(full, true);
    if (native.size() >= kPathSize) {
      common::KeepError(ENAMETOOLONG);
      return -1;
    }
    for (int i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (!g_slots[i].state.compare_exchange_strong(expected, kWriting)) continue;
      std::memcpy(g_slots[i].path, native.c_str(), native.size() + 1);
      g_slots[i].state.store(kLive);
      return i;
    }
    common::KeepError(ENFILE);  // every slot in use
    return -1;
  });
}

void UnregisterTemporary(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  g_slots[slot].state.store(kFree);
}

// Only unlink, rmdir and atomic loads: this runs inside signal handlers. It goes
// around the fault table, whose first use may initialise it.
void RemoveTemporaries() {
  int saved = errno;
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

}  // namespace plat
