// The user's cache folder and private folders on POSIX: where the
// environment says, made private when missing.
#include <sys/stat.h>

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

// Sets the two variables for one test and puts them back afterwards.
class CachePosix : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    for (const char* name : {"XDG_CACHE_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      saved_.push_back(v ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string()));
    }
  }
  void TearDown() override {
    const char* names[] = {"XDG_CACHE_HOME", "HOME"};
    for (size_t i = 0; i < 2; ++i) {
      if (saved_[i].first)
        ::setenv(names[i], saved_[i].second.c_str(), 1);
      else
        ::unsetenv(names[i]);
    }
    Scratch::TearDown();
  }
  std::string Cache() {
    char buf[1024];
    uint32_t n = plat::UserCacheFolder(buf, sizeof buf);
    return n == 0 || n >= sizeof buf ? "<none>" : std::string(buf, n);
  }
  std::vector<std::pair<bool, std::string>> saved_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 01000;
}

TEST_F(CachePosix, TheEnvironmentNamesTheFolder) {
  fs::create_directories(Path("HOMEDIR"));
  fs::create_directories(Path("ABS"));
  const struct {
    const char* xdg;   // nullptr: unset
    const char* home;
    std::string want;
  } cases[] = {
      {"XDG/deep/cache", "HOMEDIR", Path("HOMEDIR/.cache")},  // a relative one is ignored
      {nullptr, "HOMEDIR", Path("HOMEDIR/.cache")},
      {"ABS/cache/", "HOMEDIR", Path("ABS/cache")},
      {nullptr, "NOHOME", "<none>"},  // a missing home is never made
      {"ABS/missing/cache", "HOMEDIR", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    if (c.xdg) {
      std::string xdg = c.xdg[0] == 'A' ? Path(c.xdg) : c.xdg;
      ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    ::setenv("HOME", Path(c.home).c_str(), 1);
    EXPECT_EQ(Cache(), c.want);
    if (c.want == "<none>") {
      EXPECT_FALSE(fs::exists(Path("NOHOME")));
      EXPECT_FALSE(fs::exists(Path("ABS/missing")));
      continue;
    }
    EXPECT_TRUE(fs::is_directory(c.want));
    EXPECT_EQ(ModeOf(c.want), 0700u);
  }
}

TEST_F(CachePosix, OnlyTheUsersOwnClosedFolderIsPrivate) {
  fs::create_directories(Path("open"));
  fs::permissions(Path("open"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  ASSERT_TRUE(plat::CreatePrivateFolder(Path("closed").c_str()));
  WriteFile(Path("file"), "x");
  std::error_code ec;
  fs::create_directory_symlink(Path("closed"), Path("link"), ec);
  EXPECT_TRUE(plat::IsPrivateFolder(Path("closed").c_str()));
  EXPECT_FALSE(plat::IsPrivateFolder(Path("open").c_str()));
  EXPECT_FALSE(plat::IsPrivateFolder(Path("file").c_str()));
  EXPECT_FALSE(plat::IsPrivateFolder(Path("missing").c_str()));
  if (!ec) {
    EXPECT_FALSE(plat::IsPrivateFolder(Path("link").c_str()));
  }
  if (::geteuid() == 0 && ::chown(Path("closed").c_str(), 4242, 4242) == 0) {
    EXPECT_FALSE(plat::IsPrivateFolder(Path("closed").c_str()));
  }
}

// The home folder the fake password database gives; "" for no entry.
std::string g_home;

bool FakeHome(char* buf, size_t size) {
  if (g_home.empty() || g_home.size() >= size) {
    errno = ENOENT;
    return false;
  }
  std::memcpy(buf, g_home.c_str(), g_home.size() + 1);
  return true;
}

// Without HOME, the password database names the home folder; without an
// entry there, there is no cache folder (and no stand-in is made).
TEST_F(CachePosix, WithoutHomeThePasswordDatabaseNamesIt) {
  ::unsetenv("XDG_CACHE_HOME");
  const struct {
    const char* home;     // nullptr: unset
    std::string entry;    // the database's home; "" for none
    std::string want;
  } cases[] = {
      {nullptr, Path("pwhome"), Path("pwhome/.cache")},
      {"relative/home", Path("pwhome"), Path("pwhome/.cache")},  // a relative one is ignored
      {nullptr, "relative", "<none>"},
      {nullptr, "", "<none>"},
      {"", "", "<none>"},
  };
  plat::Sys().userHome = FakeHome;
  fs::create_directories(Path("pwhome"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    if (c.home)
      ::setenv("HOME", c.home, 1);
    else
      ::unsetenv("HOME");
    g_home = c.entry;
    EXPECT_EQ(Cache(), c.want);
    EXPECT_EQ(Cache(), c.want);
    if (c.want == "<none>") {
      EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
      EXPECT_FALSE(fs::exists(Path("relative")));
    } else {
      EXPECT_EQ(ModeOf(c.want), 0700u);
    }
  }
  plat::Sys() = plat::DefaultSys();
  g_home.clear();
  // The real database, where it knows the user running the tests (a
  // container may not): an absolute folder that must fit the buffer.
  char home[4096];
  if (plat::DefaultSys().userHome(home, sizeof home)) {
    EXPECT_EQ(home[0], '/');
    EXPECT_FALSE(plat::DefaultSys().userHome(home, 1));
    EXPECT_EQ(errno, ERANGE);
  }
}

TEST_F(CachePosix, AFileInTheWayFails) {
  WriteFile(Path("blocked"), "file");
  ::setenv("XDG_CACHE_HOME", Path("blocked").c_str(), 1);
  EXPECT_EQ(Cache(), "<none>");
  EXPECT_NE(plat::LastError(), 0);
}

TEST_F(CachePosix, APrivateFolderIsTheUsersAlone) {
  EXPECT_TRUE(plat::CreatePrivateFolder(Path("mine").c_str()));
  EXPECT_EQ(ModeOf(Path("mine")), 0700u);
  EXPECT_FALSE(plat::CreatePrivateFolder(Path("mine").c_str()));
  EXPECT_FALSE(plat::CreatePrivateFolder(Path("no/parent").c_str()));
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
}

}  // namespace
