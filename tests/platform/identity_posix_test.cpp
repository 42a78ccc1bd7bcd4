// Identity, locks and modes where they are POSIX's own: links, flock
// against another descriptor, the umask.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

using IdentityPosix = Scratch;

TEST_F(IdentityPosix, ALinkHasTheIdentityOfWhatItNames) {
  WriteFile(Path("real.txt"), "r");
  ASSERT_EQ(::symlink("real.txt", Path("link.txt").c_str()), 0);
  ASSERT_EQ(::link(Path("real.txt").c_str(), Path("hard.txt").c_str()), 0);
  plat::FileId real{}, link{}, hard{};
  EXPECT_TRUE(plat::PathIdentity(Path("real.txt").c_str(), &real));
  EXPECT_TRUE(plat::PathIdentity(Path("link.txt").c_str(), &link));
  EXPECT_TRUE(plat::PathIdentity(Path("hard.txt").c_str(), &hard));
  EXPECT_EQ(real, link);
  EXPECT_EQ(real, hard);
  struct stat st;
  ASSERT_EQ(::stat(Path("real.txt").c_str(), &st), 0);
  EXPECT_EQ(real.volume, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(real.index, static_cast<uint64_t>(st.st_ino));
}

TEST_F(IdentityPosix, ALockKeepsOutAnotherOpenOfTheFile) {
  WriteFile(Path("archive.zip"), "PK");
  plat::FileHandle h = plat::OpenReadWrite(Path("archive.zip").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  int other = ::open(Path("archive.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(plat::LockFile(h));
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_TRUE(plat::UnlockFile(h));
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(::flock(other, LOCK_UN), 0);
  ASSERT_TRUE(plat::LockFile(h));
  EXPECT_TRUE(plat::CloseFile(h));  // closing releases it
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  // Held elsewhere, the try fails at once; free, it takes the lock.
  plat::FileHandle again = plat::OpenReadWrite(Path("archive.zip").c_str());
  ASSERT_NE(again, plat::kInvalidFile);
  EXPECT_FALSE(plat::TryLockFile(again));
  EXPECT_EQ(::flock(other, LOCK_UN), 0);
  EXPECT_TRUE(plat::TryLockFile(again));
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
  EXPECT_TRUE(plat::CloseFile(again));
  ::close(other);
}

TEST_F(IdentityPosix, MarkExecutableGivesTheModeOfANewProgram) {
  const struct {
    mode_t umask;
    mode_t want;
  } cases[] = {{022, 0755}, {077, 0700}, {002, 0775}, {0, 0777}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    mode_t old = ::umask(c.umask);
    std::string p = Path("prog" + std::to_string(c.umask));
    plat::FileHandle h = plat::CreateAlways(p.c_str());
    bool marked = h != plat::kInvalidFile && plat::MarkExecutable(h);
    if (h != plat::kInvalidFile) plat::CloseFile(h);
    ::umask(old);
    EXPECT_TRUE(marked);
    struct stat st;
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want);
  }
}

}  // namespace

namespace {

// Locks, modes and identity fail with the reason of the system call that
// failed under them, put in through the table.
TEST_F(IdentityPosix, FaultsThroughTheTableKeepTheirReason) {
  WriteFile(Path("f"), "f");
  // Opened past the layer's own open, so FileIdentity has to ask the system
  // (for handles the layer opened it keeps the identity seen at open).
  plat::FileHandle h = plat::Sys().open(Path("f").c_str(), plat::kOpenRead);
  ASSERT_NE(h, plat::kInvalidFile);
  const plat::SysTable saved = plat::Sys();
  const struct {
    const char* what;
    void (*fault)();
    bool (*call)(plat::FileHandle h);
    int code;
  } cases[] = {
      {"LockFile",
       [] {
         plat::Sys().lock = [](plat::FileHandle, bool) {
           errno = ENOLCK;
           return false;
         };
       },
       [](plat::FileHandle f) { return plat::LockFile(f); }, ENOLCK},
      {"MarkExecutable",
       [] {
         plat::Sys().setMode = [](plat::FileHandle, uint32_t) {
           errno = EPERM;
           return false;
         };
       },
       [](plat::FileHandle f) { return plat::MarkExecutable(f); }, EPERM},
      {"FileIdentity",
       [] {
         plat::Sys().fileStatus = [](plat::FileHandle, void*) {
           errno = EIO;
           return false;
         };
       },
       [](plat::FileHandle f) {
         plat::FileId id;
         return plat::FileIdentity(f, &id);
       },
       EIO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    plat::SetLastError(0);
    EXPECT_FALSE(c.call(h));
    EXPECT_EQ(plat::LastError(), c.code);
    plat::Sys() = saved;
  }
  plat::CloseFile(h);
}

// A handle the layer opened answers FileIdentity from what its open saw: no
// second status call, the same identity as the path's, forgotten at close.
TEST_F(IdentityPosix, OpenedHandlesKeepTheIdentitySeenAtOpen) {
  WriteFile(Path("f"), "f");
  WriteFile(Path("g"), "g");
  plat::FileId path{}, other{}, got{};
  ASSERT_TRUE(plat::PathIdentity(Path("f").c_str(), &path));
  ASSERT_TRUE(plat::PathIdentity(Path("g").c_str(), &other));
  plat::FileHandle h = plat::OpenRead(Path("f").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  const plat::SysTable saved = plat::Sys();
  plat::Sys().fileStatus = [](plat::FileHandle, void*) {
    errno = EIO;
    return false;
  };
  EXPECT_TRUE(plat::FileIdentity(h, &got));
  plat::Sys() = saved;
  EXPECT_EQ(got, path);
  plat::CloseFile(h);
  // The same number for another file gets that file's identity.
  plat::FileHandle again = plat::OpenRead(Path("g").c_str());
  ASSERT_NE(again, plat::kInvalidFile);
  EXPECT_TRUE(plat::FileIdentity(again, &got));
  EXPECT_EQ(got, other);
  plat::CloseFile(again);
}

}  // namespace
