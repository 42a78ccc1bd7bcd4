// The no-argument mode's folders are the user's alone (POSIX modes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "viewer/view_fixture.h"

namespace {

using namespace testing_support;

bool UserOnly(const fs::path& p) {
  fs::perms m = fs::status(p).permissions();
  return (m & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none &&
         (m & fs::perms::owner_all) == fs::perms::owner_all;
}

TEST_F(ViewMode, ViewFoldersAreUserOnly) {
  viewer::ViewPlace place = Prepare(Build());
  EXPECT_TRUE(UserOnly(place.folder));
  EXPECT_TRUE(UserOnly(place.files));
}

TEST(ViewRoot, MadePrivateBelowTheCacheFolder) {
  fs::path dir = MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  fs::path home = dir / "xdg";
  fs::create_directories(home);
  const char* saved = std::getenv("XDG_CACHE_HOME");
  std::string keep = saved ? saved : "";
  ASSERT_EQ(setenv("XDG_CACHE_HOME", home.c_str(), 1), 0);
  std::string root = viewer::ViewRoot();
  if (saved)
    setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(root, (home / "tralvo32-view").string());
  EXPECT_TRUE(UserOnly(root));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
