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
