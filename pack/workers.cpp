// The worker pool.
#include "workers.h"

#include <cstdlib>
#include <system_error>

#include "platform.h"

namespace pack {

// Runs tasks on threads fed from one queue. Submit appends under lock_ and wakes one thread; Loop
// takes from the front and runs the task with the lock released, so tasks start in order but may
// finish in another. Stop sets stopping_, empties the queue and joins, waiting for tasks already
// running.
unsigned JobCount() {
  if (const char* env = std::getenv("TRALVO_JOBS")) {
    char* end = nullptr;
    long n = std::strtol(env, &end, 10);
    // Text with no digits or with a tail is refused: "8x" stops at x and falls through to the
    // processor count.
    if (end != env && *end == '\0' && n >= 1 && n <= 256) return static_cast<unsigned>(n);
  }
  uint32_t usable = plat::UsableProcessors();
  return usable > 256 ? 256 : usable;
}

Workers::Workers(unsigned count) {
  if (count <= 1) return;
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this, i] { Loop(i); });
    } catch (const std::system_error&) {
      break;  // the threads started so far do the work
    }
  }
}

Workers::~Workers() { Stop(); }

void Workers::Submit(Task task) {
  if (threads_.empty()) {
    task(0);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Workers::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void Workers::Loop(size_t worker) {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(worker);
  }
}

}  // namespace pack
