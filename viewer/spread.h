// What the workers of one extraction or check share: their number and a
// lock around the caller's callbacks. The workers live inside one call
// (plat::RunWorkers) and are joined before it returns.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform.h"

namespace viewer {

// More workers than this gain nothing on one disk, and each holds a
// temporary slot and a few folder handles.
constexpr uint32_t kMostWorkers = 16;

// The workers for items files: TRALVO_JOBS when it holds a number from 1
// up, else the processors the process may use; at most kMostWorkers and
// items, at least 1.
inline uint32_t WorkerCount(size_t items) {
  uint32_t n = 0;
  if (const char* env = std::getenv("TRALVO_JOBS")) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(env, &end, 10);
    if (end != env && *end == '\0' && v > 0) n = v > kMostWorkers ? kMostWorkers : static_cast<uint32_t>(v);
  }
  if (n == 0) n = plat::UsableProcessors();
  if (n > kMostWorkers) n = kMostWorkers;
  if (n > items) n = static_cast<uint32_t>(items);
  return n < 1 ? 1 : n;
}

// A lock for short sections (the caller's callbacks): one thread at a time,
// the others yield. Needs no threads library.
class CallLock {
 public:
  // The holder is out within microseconds: a waiter watches a while (reads
  // only, so the holder's line stays put) before it gives way.
  void Lock() {
    while (taken_.exchange(true, std::memory_order_acquire)) {
      for (int spins = 0; taken_.load(std::memory_order_relaxed); ++spins)
        if (spins >= 4000) {
          plat::YieldThread();
          spins = 0;
        }
    }
  }
  void Unlock() { taken_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> taken_{false};
};

// Holds a CallLock while it lives.
class Held {
 public:
  explicit Held(CallLock* lock) : lock_(lock) { lock_->Lock(); }
  ~Held() { lock_->Unlock(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CallLock* lock_;
};

}  // namespace viewer
