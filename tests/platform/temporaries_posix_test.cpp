// Temporaries on POSIX: each of the three signals removes what is registered
// and ends the process with the chosen code; an ignored signal stays ignored.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

using TemporariesPosix = Scratch;

// Runs body in a child process and gives its wait status.
template <typename F>
int InChild(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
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

TEST_F(TemporariesPosix, AnIgnoredHangupStaysIgnored) {
  const std::string tmp = Path("nohup.tmp");
  WriteFile(tmp, "partial");
  int status = InChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    if (plat::RegisterTemporary(tmp.c_str()) < 0 || !plat::RemoveTemporariesOnInterrupt(130))
      ::_exit(3);
    ::raise(SIGHUP);
    ::_exit(5);
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
  EXPECT_TRUE(fs::exists(tmp));
}

}  // namespace
