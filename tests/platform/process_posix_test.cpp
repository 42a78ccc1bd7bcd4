// The process services of the POSIX body: private temporary folders, the
// default message handler, the reasons a module does not load and the
// processors a process may use (affinity and cgroup quotas).
#include <errno.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

// A thread pinned to one processor may use one.
TEST(ProcessPosix, AThreadPinnedToOneProcessorMayUseOne) {
  uint32_t seen = 0;
  bool pinned = false;
  std::thread t([&] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
    CPU_ZERO(&set);
    CPU_SET(first, &set);
    pinned = sched_setaffinity(0, sizeof set, &set) == 0;
    seen = plat::UsableProcessors();
  });
  t.join();
  if (!pinned) GTEST_SKIP() << "this thread may not be pinned";
  EXPECT_EQ(seen, 1u);
}

// The files a quota test stands in for the system's, by path.
std::map<std::string, std::string> g_files;

plat::FileHandle OpenStandIn(const char* path, int kind) {
  auto it = g_files.find(path);
  if (it == g_files.end()) {
    errno = ENOENT;
    return plat::kInvalidFile;
  }
  return plat::DefaultSys().open(it->second.c_str(), kind);
}

int64_t EightProcessors() { return 8; }

class Quotas : public testing_support::Scratch {};

// A CPU quota of the cgroup (v2 cpu.max, v1 cpu.cfs_quota_us) or of one
// above it cuts the affinity's processors, rounded up.
TEST_F(Quotas, TheTightestQuotaOnTheWayCutsTheProcessors) {
  const struct {
    const char* what;
    std::map<std::string, std::string> files;  // system path: its text
    uint32_t want;
  } cases[] = {
      {"no cgroup file", {}, 8},
      {"v2 without a limit", {{"/proc/self/cgroup", "0::/a/b\n"}, {"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}}, 8},
      {"v2, one and a half", {{"/proc/self/cgroup", "0::/a/b\n"}, {"/sys/fs/cgroup/a/b/cpu.max", "150000 100000\n"}}, 2},
      {"v2, a parent tighter",
       {{"/proc/self/cgroup", "0::/a/b\n"}, {"/sys/fs/cgroup/a/b/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/a/cpu.max", "50000 100000\n"}},
       1},
      {"v2 at the root of a container", {{"/proc/self/cgroup", "0::/\n"}, {"/sys/fs/cgroup/cpu.max", "300000 100000\n"}}, 3},
      {"v2, more than the mask", {{"/proc/self/cgroup", "0::/a\n"}, {"/sys/fs/cgroup/a/cpu.max", "2000000 100000\n"}}, 8},
      {"v2, garbage", {{"/proc/self/cgroup", "0::/a\n"}, {"/sys/fs/cgroup/a/cpu.max", "x y\n"}}, 8},
      {"v1",
       {{"/proc/self/cgroup", "5:memory:/m\n4:cpu,cpuacct:/g\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_quota_us", "250000\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 without a limit",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/g\n"}, {"/sys/fs/cgroup/cpu/g/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu/g/cpu.cfs_period_us", "100000\n"}},
       8},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_files.clear();
    for (const auto& f : c.files) {
      const std::string standIn = Path("f" + std::to_string(i++));
      testing_support::WriteFile(standIn, f.second);
      g_files[f.first] = standIn;
    }
    plat::Sys().open = OpenStandIn;
    plat::Sys().affinity = EightProcessors;
    EXPECT_EQ(plat::UsableProcessors(), c.want);
    plat::Sys() = plat::DefaultSys();
  }
}

TEST(ProcessPosix, TempFoldersArePrivate) {
  char a[1024];
  ASSERT_TRUE(plat::MakeTempFolder(a, sizeof a));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove(a);
}

int Count(const char*, const char*, void* context) {
  ++*static_cast<int*>(context);
  return 1;
}

TEST(ProcessPosix, WithoutAHandlerMessagesGoToStandardError) {
  int calls = 0;
  plat::SetMessageHandler(Count, &calls);
  EXPECT_EQ(plat::SetMessageHandler(nullptr, nullptr), &Count);
  testing::internal::CaptureStderr();
  EXPECT_EQ(plat::ShowMessage("the text", "The Caption"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The Caption: the text\n");
  EXPECT_EQ(calls, 0);
}

using ModulesPosix = testing_support::Scratch;

// A module that cannot be loaded says why: nothing there, or not a module.
TEST_F(ModulesPosix, AFailedLoadKeepsItsReason) {
  testing_support::WriteFile(Path("text.so"), "not a shared object");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {Path("missing.so"), ENOENT},
      {Path("text.so"), ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char why[256] = "";
    plat::SetLastError(0);
    EXPECT_EQ(plat::LoadModule(c.path.c_str(), why, sizeof why), nullptr);
    EXPECT_EQ(plat::LastError(), c.error) << plat::ErrorText();
    EXPECT_STRNE(why, "");  // the loader's own words too
  }
}

}  // namespace
