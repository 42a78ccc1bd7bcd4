// The worker pool: every task runs once, on a worker slot in range; Stop
// drops what has not started; the thread count from the environment, else
// from the processors the process may use.
#include "workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "platform.h"

namespace {

TEST(Workers, EveryTaskRunsOnceOnASlotInRange) {
  for (unsigned count : {1u, 2u, 7u}) {
    SCOPED_TRACE(count);
    std::vector<std::atomic<int>> runs(500);
    std::atomic<bool> badSlot{false};
    {
      pack::Workers w(count);
      ASSERT_GE(w.Count(), 1u);
      ASSERT_LE(w.Count(), count);
      for (size_t i = 0; i < runs.size(); ++i)
        w.Submit([&, i](size_t slot) {
          if (slot >= w.Count()) badSlot = true;
          ++runs[i];
        });
      // The destructor drops nothing that has started; wait for the rest.
      for (size_t i = 0; i < runs.size(); ++i)
        while (runs[i].load() == 0) std::this_thread::yield();
    }
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_FALSE(badSlot);
  }
}

TEST(Workers, StopDropsTasksNotStartedAndNoneRunsAfter) {
  pack::Workers w(2);
  std::atomic<int> ran{0};
  std::atomic<bool> release{false};
  for (int i = 0; i < 100; ++i)
    w.Submit([&](size_t) {
      while (!release) std::this_thread::yield();
      ++ran;
    });
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  w.Stop();
  opener.join();
  int after = ran.load();
  EXPECT_LE(after, 2);  // at most the tasks already running
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran.load(), after);
}

TEST(Workers, JobCountFromTheEnvironment) {
  static char jobs3[] = "TRALVO_JOBS=3", jobsBad[] = "TRALVO_JOBS=3x", jobsZero[] = "TRALVO_JOBS=0",
              jobsNone[] = "TRALVO_JOBS=";
  // Unset or not a number: the processors the process may use.
  const unsigned hw = plat::UsableProcessors();
  const struct {
    char* env;
    unsigned want;
  } cases[] = {{jobs3, 3}, {jobsBad, hw}, {jobsZero, hw}, {jobsNone, hw}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env);
    putenv(c.env);
    EXPECT_EQ(pack::JobCount(), c.want);
  }
}

int64_t TwoProcessors() { return 2; }

TEST(Workers, WithoutTheEnvironmentTheAffinityMaskCounts) {
  static char jobsNone[] = "TRALVO_JOBS=";
  putenv(jobsNone);
  plat::Sys().affinity = TwoProcessors;
  const unsigned n = pack::JobCount();
  plat::Sys() = plat::DefaultSys();
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, 2u);
}

}  // namespace
