// Temporaries on POSIX: each of the three signals removes what is registered
// and ends the process with the chosen code; an ignored signal stays ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "helpers.h"
#include "platform.h"
#include "support/default_signals.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

using TemporariesPosix = Scratch;

// Runs body in a child process, with the signals at their defaults, and
// gives its wait status.
template <typename F>
int InChild(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    testing_support::DefaultSignals();
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST_F(TemporariesPosix, EachSignalRemovesTheTemporariesAndExits) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    const std::string tmp = Path("build" + std::to_string(sig) + ".tmp");
    const std::string out = Path("old.exe");
    WriteFile(tmp, "partial");
    WriteFile(out, "old package");
    int status = InChild([&] {
      if (plat::RegisterTemporary(tmp.c_str()) < 0 || !plat::RemoveTemporariesOnInterrupt(130))
        ::_exit(3);
      ::raise(sig);
      ::_exit(4);  // not reached
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(testing_support::ReadFile(out), "old package");
  }
}

// An interrupt that arrives while CreateNewTemporary makes its file: on the
// same thread it waits until the file is registered; on another thread the
// handler waits for the file. Either way the file goes and the code is 130.
// The fault table's open sends the signal from inside the create.
std::atomic<int> g_mode{0};  // 0: raise on this thread; 1: kill, from a thread of its own

// The file is there, not yet registered, when the signal comes.
plat::FileHandle OpenAndInterrupt(const char* path, int kind) {
  plat::FileHandle h = plat::DefaultSys().open(path, kind);
  if (g_mode.load() == 0) {
    ::raise(SIGINT);
  } else {
    ::kill(::getpid(), SIGTERM);
    struct timespec pause = {0, 20000000};  // let the handler start on the other thread
    ::nanosleep(&pause, nullptr);
  }
  return h;
}

TEST_F(TemporariesPosix, AnInterruptDuringCreateNewTemporaryTakesTheNewFile) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    const std::string tmp = Path("made" + std::to_string(mode) + ".tmp");
    int status = InChild([&] {
      if (!plat::RemoveTemporariesOnInterrupt(130)) ::_exit(3);
      g_mode = mode;
      plat::Sys().open = OpenAndInterrupt;
      auto create = [&] {
        int slot = -1;
        if (plat::CreateNewTemporary(tmp.c_str(), &slot) == plat::kInvalidFile) ::_exit(4);
      };
      if (mode == 0) {
        create();
      } else {
        // The creating thread holds the signals off; the process's other
        // thread (this one) takes the signal.
        std::thread creator(create);
        creator.join();
        struct timespec pause = {1, 0};
        ::nanosleep(&pause, nullptr);  // the handler ends the process first
      }
      ::_exit(5);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_FALSE(fs::exists(tmp));
  }
}

TEST_F(TemporariesPosix, AnIgnoredHangupStaysIgnored) {
  const std::string tmp = Path("nohup.tmp");
  WriteFile(tmp, "partial");
  int status = InChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    int slot = plat::RegisterTemporary(tmp.c_str());
    if (slot < 0 || !plat::RemoveTemporariesOnInterrupt(130)) ::_exit(3);
    ::raise(SIGHUP);
    // Still its owner's: a later sweep would take it, as a dead owner's.
    plat::UnregisterTemporary(slot);
    ::_exit(5);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_TRUE(fs::exists(tmp));
}

}  // namespace

namespace {

// A progress bar leaves standard error's line open: the interrupt ends it
// first, so the shell's next line starts on its own.
TEST_F(TemporariesPosix, AnInterruptEndsAnOpenLineFirst) {
  for (bool open : {true, false}) {
    SCOPED_TRACE(open);
    const std::string err = Path("stderr.txt");
    int status = InChild([&] {
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
      if (!plat::RemoveTemporariesOnInterrupt(130)) ::_exit(3);
      ssize_t put = ::write(STDERR_FILENO, "\r 42% packing", 13);
      if (put != 13) ::_exit(3);
      plat::SetErrorLineOpen(open);
      ::raise(SIGINT);
      ::_exit(4);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(testing_support::ReadFile(err), open ? "\r 42% packing\n" : "\r 42% packing");
  }
}

}  // namespace

namespace {

// A process that dies without its handler (here: _exit, as after SIGKILL)
// leaves its temporaries listed in its record; the first sweep of a later
// process removes them, and never a live process's. Each side runs in a
// child of its own: a process sweeps once. The whole runs in a freshly
// started copy of this program, since an earlier test in this process may
// have registered temporaries, whose record the children would inherit.
// 0 when every step went as it should, else the step that did not.
int SweepScenario(const std::string& cache, const std::string& dead, const std::string& live) {
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  // A live owner (first, so that its own sweep comes before the death):
  // registered, then waiting until told to go.
  int go[2], ready[2];
  if (::pipe(go) != 0 || ::pipe(ready) != 0) return 10;
  pid_t owner = ::fork();
  if (owner == 0) {
    if (plat::RegisterTemporary(live.c_str()) < 0) ::_exit(3);
    WriteFile(live, "in use");
    char c = 1;
    if (::write(ready[1], &c, 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(4);
    ::_exit(0);
  }
  char c = 0;
  if (::read(ready[0], &c, 1) != 1) return 11;
  // Then one that dies, leaving its temporary.
  int status = InChild([&] {
    if (plat::RegisterTemporary(dead.c_str()) < 0) ::_exit(3);
    WriteFile(dead, "left behind");
    ::_exit(0);
  });
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 12;
  if (!fs::exists(dead)) return 13;
  status = InChild([&] {
    plat::SweptTemporaries swept{0, 0};
    if (!plat::SweepTemporaries(&swept)) ::_exit(3);
    // Once per process: a second sweep finds nothing more to do.
    plat::SweptTemporaries again{0, 0};
    if (!plat::SweepTemporaries(&again) || again.files != 0) ::_exit(4);
    ::_exit(swept.files == 1 && swept.bytes == 11 ? 0 : 5);
  });
  int result = 0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result = 20 + (WIFEXITED(status) ? WEXITSTATUS(status) : 9);
  else if (fs::exists(dead)) result = 14;
  else if (!fs::exists(live)) result = 15;
  if (::write(go[1], &c, 1) != 1 || ::waitpid(owner, &status, 0) != owner) result = result ? result : 16;
  return result;
}

TEST_F(TemporariesPosix, ASweepTakesWhatADeadOwnerLeftAndNotALiveOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string cache = Path("cache"), dead = Path("dead.tmp"), live = Path("live.tmp");
  const std::string scratch = Path("");
  EXPECT_EXIT(
      {
        int result = SweepScenario(cache, dead, live);
        // The fresh copy made a scratch folder of its own, and ends here.
        std::error_code ec;
        fs::remove_all(scratch, ec);
        ::_exit(result);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// The end for a failure nothing recovers from (memory ran out) does what an
// interrupt does, with its own line and status: the open line ended, the
// line told in place of the interrupt's note, every temporary gone.
TEST_F(TemporariesPosix, TheEndForAFailureRemovesTheTemporariesAndTellsItsLine) {
  for (bool open : {true, false}) {
    SCOPED_TRACE(open);
    const std::string err = Path("stderr.txt");
    const std::string tmp = Path("partial.tmp"), kept = Path("kept.txt");
    WriteFile(tmp, "half");
    WriteFile(kept, "mine");
    int status = InChild([&] {
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(3);
      if (plat::RegisterTemporary(tmp.c_str()) < 0) ::_exit(3);
      ssize_t put = ::write(STDERR_FILENO, "\r 42% packing", 13);
      if (put != 13) ::_exit(3);
      plat::SetErrorLineOpen(open);
      plat::SetInterruptNote("viewer: interrupted");
      plat::EndRemovingTemporaries("viewer: out of memory", 7);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(testing_support::ReadFile(err), std::string(open ? "\r 42% packing\n" : "\r 42% packing") +
                                                  "viewer: out of memory\n");
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_TRUE(fs::exists(kept));
  }
}

}  // namespace
