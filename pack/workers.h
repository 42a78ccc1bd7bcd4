// The worker pool of one archive job: threads that start with the job and
// are joined before it returns, taking tasks in the order they were given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pack {

// The number of workers a job uses: TRALVO_JOBS when it holds a number from
// 1 to 256, else the processors the process may use (its affinity mask and
// CPU quota: plat::UsableProcessors), at most 256.
unsigned JobCount();

class Workers {
 public:
  // A task gets the index of the worker that runs it (0 .. Count() - 1).
  using Task = std::function<void(size_t worker)>;

  // Starts count threads (count 1: no thread, tasks run inside Submit on the
  // caller's thread, which is also the job's writer). Fewer when the system
  // refuses more.
  explicit Workers(unsigned count);
  // Stops and joins every thread.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // The number of worker slots, threads or the caller.
  size_t Count() const { return threads_.empty() ? 1 : threads_.size(); }
  // Runs task on a worker, or at once when there are no threads.
  void Submit(Task task);
  // Drops the tasks not yet started and joins every thread; then no task runs.
  void Stop();

 private:
  void Loop(size_t worker);

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace pack
