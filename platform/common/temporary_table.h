// The table of temporaries both bodies keep: fixed slots of full native
// paths that a signal handler (POSIX) or a control handler (Win32) empties
// with atomic loads and the system's own removal calls alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstring>

#include "common/backend.h"

namespace plat {
namespace common {

// A slot is free, being written (its path is not to be trusted yet), live,
// or waiting for its file to be made (CreateNewTemporary: the file may or may
// not be there yet, and a file already there is someone else's).
enum SlotState : int { kFree = 0, kWriting = 1, kLive = 2, kCreating = 3 };

template <size_t PathSize>
class TemporaryTable {
 public:
  static constexpr int kSlots = 128;
  static_assert(ATOMIC_INT_LOCK_FREE == 2, "the handler reads the states");

  // A free slot holding full (shorter than PathSize) and a fresh line in the
  // owner record for it, left in state; -1 with fullCode kept when every slot
  // is in use.
  int Claim(const char* full, int state, int fullCode) {
    for (int i = 0; i < kSlots; ++i) {
      int expected = kFree;
      if (!slots_[i].state.compare_exchange_strong(expected, kWriting)) continue;
      std::memcpy(slots_[i].path, full, std::strlen(full) + 1);
      slots_[i].noted = NoteTemporary(slots_[i].path);
      slots_[i].state.store(state);
      return i;
    }
    KeepError(fullCode);
    return -1;
  }

  // Frees a claimed slot, and its line in the owner record.
  void Release(int slot) {
    if (slots_[slot].noted) ForgetTemporaryNote(slots_[slot].path);
    slots_[slot].noted = false;
    slots_[slot].state.store(kFree);
  }

  // Frees slot when it names one in use; anything else is left alone.
  void Unregister(int slot) {
    if (slot < 0 || slot >= kSlots || slots_[slot].state.load() == kFree) return;
    Release(slot);
  }

  // The process ends on an interrupt (its handler calls End before it
  // removes the files): a file claimed as being made after that is never to
  // be made, as it would outlive the removal.
  void End() { ending_.store(true); }
  bool Ending() const { return ending_.load(); }

  // A claimed slot's file was made: the handler now removes it.
  void SetLive(int slot) { slots_[slot].state.store(kLive); }

  // Removes every live slot's file, then the live folders when a removal
  // found one; slots still being made are waited for first (pause, at most
  // 1000 times each). removeFile(path) answers true when path was a folder.
  // Async-signal-safe when the three calls are.
  template <typename Pause, typename RemoveFile, typename RemoveFolder>
  void RemoveAll(Pause pause, RemoveFile removeFile, RemoveFolder removeFolder) {
    for (Slot& slot : slots_)
      for (int waits = 0; waits < 1000 && slot.state.load() == kCreating; ++waits) pause();
    bool folders = false;
    for (Slot& slot : slots_) {
      if (slot.state.load() != kLive) continue;
      if (removeFile(slot.path)) folders = true;
    }
    if (folders)
      for (Slot& slot : slots_)
        if (slot.state.load() == kLive) removeFolder(slot.path);
  }

 private:
  struct Slot {
    std::atomic<int> state;
    char path[PathSize];
    bool noted;  // listed in the owner record
  };
  Slot slots_[kSlots];
  std::atomic<bool> ending_{false};
};

}  // namespace common
}  // namespace plat
