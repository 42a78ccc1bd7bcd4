// The user's cache folder and private folders on POSIX: where the
// environment says, made private when missing.
#include <sys/stat.h>

#include <cstdlib>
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
  const struct {
    const char* xdg;   // nullptr: unset
    const char* home;
    std::string want;
  } cases[] = {
      {"XDG/deep/cache", "HOMEDIR", Path("HOMEDIR/.cache")},  // a relative one is ignored
      {nullptr, "HOMEDIR", Path("HOMEDIR/.cache")},
      {"ABS/cache/", "HOMEDIR", Path("ABS/cache")},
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
    EXPECT_TRUE(fs::is_directory(c.want));
    EXPECT_EQ(ModeOf(c.want), 0700u);
  }
}

TEST_F(CachePosix, NoHomeAndAFileInTheWayFail) {
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(Cache(), "<none>");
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
