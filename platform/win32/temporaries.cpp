// Temporaries on Win32: a fixed table of the files a build made for itself,
// and a console control handler that removes them. Writers share deletion,
// so a file still open in another thread goes when the process ends.
//
// Divisions
//   1. the table   - slots with an atomic state and a full path
//   2. entries     - RegisterTemporary, UnregisterTemporary, RemoveTemporaries
//   3. interrupts  - RemoveTemporariesOnInterrupt
//   4. made new    - CreateNewTemporary

#include <atomic>
#include <cstring>

#include "common/share.h"
#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. the table

// A slot is free, being written (its path is not to be trusted yet), live,
// or waiting for its file to be made (CreateNewTemporary: the file may or may
// not be there yet, and a file already there is someone else's).
enum SlotState : int { kFree = 0, kWriting = 1, kLive = 2, kCreating = 3 };
constexpr int kSlots = 128;
constexpr DWORD kPathSize = 1024;

struct Slot {
  std::atomic<int> state;
  char path[kPathSize];
};

Slot g_slots[kSlots];

// The full form of path into full (kPathSize bytes): the current directory
// may change later. False with the reason kept.
bool FullForm(const char* path, char* full) {
  DWORD n = GetFullPathNameA(path, kPathSize, full, nullptr);
  if (n == 0 || n >= kPathSize) {
    common::KeepError(n == 0 ? static_cast<int>(GetLastError()) : ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// A free slot holding full, left in state; -1 (reason kept) when every slot
// is in use.
int Claim(const char* full, int state) {
  for (int i = 0; i < kSlots; ++i) {
    int expected = kFree;
    if (!g_slots[i].state.compare_exchange_strong(expected, kWriting)) continue;
    std::memcpy(g_slots[i].path, full, std::strlen(full) + 1);
    g_slots[i].state.store(state);
    return i;
  }
  common::KeepError(ERROR_TOO_MANY_OPEN_FILES);
  return -1;
}

}  // namespace

// ---------------------------------------------------------------- 2. entries

int RegisterTemporary(const char* path) {
  if (const common::Share* share = common::Remote()) return share->registerTemporary(path);
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  char full[kPathSize];
  return FullForm(path, full) ? Claim(full, kLive) : -1;
}

void UnregisterTemporary(int slot) {
  if (const common::Share* share = common::Remote()) return share->unregisterTemporary(slot);
  if (slot < 0 || slot >= kSlots) return;
  g_slots[slot].state.store(kFree);
}

// Only deletions and atomic loads: this runs on the control handler's thread
// while the build's threads may be anywhere.
void RemoveTemporaries() {
  if (const common::Share* share = common::Remote()) return share->removeTemporaries();
  DWORD saved = GetLastError();
  // A file being made on another thread is waited for, a little: made, it
  // is removed below; not made, its slot is free again.
  for (Slot& slot : g_slots)
    for (int waits = 0; waits < 1000 && slot.state.load() == kCreating; ++waits) Sleep(1);
  // Files first, then the folders they were in, now empty.
  bool folders = false;
  for (Slot& slot : g_slots) {
    if (slot.state.load() != kLive || DeleteFileA(slot.path)) continue;
    DWORD attr = GetFileAttributesA(slot.path);
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY)) folders = true;
  }
  if (folders)
    for (Slot& slot : g_slots)
      if (slot.state.load() == kLive) RemoveDirectoryA(slot.path);
  ::SetLastError(saved);
}

// ---------------------------------------------------------------- 3. interrupts

namespace {

std::atomic<int> g_exitCode{1};

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  RemoveTemporaries();
  // At once, as _exit does: the other threads may hold the heap's lock, so
  // nothing that runs exit handlers is safe here.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(g_exitCode.load()));
  return TRUE;
}

}  // namespace

bool RemoveTemporariesOnInterrupt(int exitCode) {
  if (const common::Share* share = common::Remote()) return share->removeTemporariesOnInterrupt(exitCode);
  g_exitCode.store(exitCode);
  if (SetConsoleCtrlHandler(OnControl, TRUE)) return true;
  common::KeepErrno();
  return false;
}

// ---------------------------------------------------------------- 4. made new

// The control handler runs on a thread of its own: while the slot waits for
// its file, the handler waits for this thread (see RemoveTemporaries), so the
// file is either removed with the others or never made.
FileHandle CreateNewTemporary(const char* path, int* slot) {
  if (const common::Share* share = common::Remote()) return share->createNewTemporary(path, slot);
  if (slot) *slot = -1;
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return kInvalidFile;
  }
  char full[kPathSize];
  if (!FullForm(path, full)) return kInvalidFile;
  const int at = Claim(full, kCreating);
  FileHandle made = Sys().open(full, kOpenCreateNew);
  if (made == kInvalidFile) common::KeepErrno();
  if (at >= 0) g_slots[at].state.store(made == kInvalidFile ? kFree : kLive);
  if (slot && made != kInvalidFile) *slot = at;
  return made;
}

}  // namespace plat
