// The target folder on POSIX: links planted in it are never followed or
// written through.
#include "target.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Plants three links in target/ before opening it: one to a folder outside, one to a file outside
// and one to a name that doesn't exist. The tests work through target_, and TearDown checks after
// each of them that outside/ is unchanged.
class TargetLinks : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    WriteFile(dir_ / "outside" / "victim.txt", "precious");
    fs::create_directories(dir_ / "target");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "target" / "link");
    fs::create_symlink(dir_ / "outside" / "victim.txt", dir_ / "target" / "x.txt");
    // nothing.txt must stay missing: a write through this link would create it, and the count in
    // TearDown would then be 2.
    fs::create_symlink(dir_ / "outside" / "nothing.txt", dir_ / "target" / "dangling.txt");
    std::string why;
    ASSERT_TRUE(target_.Open((dir_ / "target").string(), &why)) << why;
  }
  void TearDown() override {
    // Nothing ever lands outside the target.
    EXPECT_EQ(ReadFile(dir_ / "outside" / "victim.txt"), "precious");
    // The content check above catches a victim written through a link or removed. This count
    // catches a new file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "outside"), fs::directory_iterator()), 1);
    Scratch::TearDown();
  }
  viewer::Target target_;
};

TEST_F(TargetLinks, AFolderLinkIsNeverEntered) {
  // Force permits replacing a file, not passing through a linked folder, so both rounds expect the
  // same refusal and the same words.
  for (bool force : {false, true}) {
    SCOPED_TRACE(force ? "forced" : "not forced");
    std::string why;
    EXPECT_EQ(target_.CreateFile("link/planted.txt", force, &why), plat::kInvalidFile);
    EXPECT_EQ(why, "refused: " + Path("target") + "/link in the target is a link (links are never followed)");
    EXPECT_FALSE(target_.MakeFolder("link/sub", &why));
  }
}

TEST_F(TargetLinks, AFileLinkIsKeptWithoutForceAndReplacedNotWrittenThroughWithIt) {
  for (const char* name : {"x.txt", "dangling.txt"}) {
    SCOPED_TRACE(name);
    std::string why;
    // This holds for dangling.txt too, whose destination is missing, so Exists must look at the
    // link itself and not at what it leads to.
    EXPECT_TRUE(target_.Exists(name));
    EXPECT_EQ(target_.CreateFile(name, false, &why), plat::kInvalidFile);
    EXPECT_EQ(why, "refusing to overwrite " + Path("target") + "/" + name + " (use --force)");
    EXPECT_TRUE(fs::is_symlink(dir_ / "target" / name));

    // With force the link gives way to a regular file of the same name. The handle is closed
    // before the content is read back, and TearDown confirms that victim.txt still reads
    // "precious".
    plat::FileHandle h = target_.CreateFile(name, true, &why);
    ASSERT_NE(h, plat::kInvalidFile) << why;
    uint32_t put = 0;
    EXPECT_TRUE(plat::WriteBytes(h, "new", 3, &put));
    plat::CloseFile(h);
    EXPECT_FALSE(fs::is_symlink(dir_ / "target" / name));
    EXPECT_EQ(ReadFile(dir_ / "target" / name), "new");
  }
}

TEST_F(TargetLinks, TimesAreNeverSetThroughALink) {
  int64_t before = 0, after = 0;
  ASSERT_TRUE(plat::PathModTime((dir_ / "outside" / "victim.txt").string().c_str(), &before));
  // The results are not checked, because only the victim's time matters. The file was written
  // moments ago, so a time as old as 1000000000 would show up in after.
  target_.SetModTime("x.txt", 1000000000);
  target_.SetModTime("link/victim.txt", 1000000000);
  ASSERT_TRUE(plat::PathModTime((dir_ / "outside" / "victim.txt").string().c_str(), &after));
  EXPECT_EQ(after, before);
}

// Covers both mix-ups: a file where a folder is needed, and a folder where the file should go.
// Force is given each time and must not override either.
TEST_F(TargetLinks, AFileInTheWayOfAFolderIsNamed) {
  WriteFile(dir_ / "target" / "plain", "file");
  std::string why;
  EXPECT_EQ(target_.CreateFile("plain/a.txt", true, &why), plat::kInvalidFile);
  EXPECT_EQ(why, "a file is in the way of the folder " + Path("target") + "/plain");
  fs::create_directories(dir_ / "target" / "folder");
  EXPECT_EQ(target_.CreateFile("folder", true, &why), plat::kInvalidFile);
  EXPECT_EQ(why, "a folder is in the way of the file " + Path("target") + "/folder");
}

// The folders of the last path are held open between calls: a link planted
// beside a held folder is still refused, and a path deeper than the folders
// held is walked all the same.
TEST_F(TargetLinks, HeldFoldersNeverLetALinkThrough) {
  std::string why;
  plat::FileHandle h = target_.CreateFile("a/b/one.txt", false, &why);
  ASSERT_NE(h, plat::kInvalidFile) << why;
  plat::CloseFile(h);
  // The folder a was entered for a/b/one.txt, so this link appears inside a folder already walked.
  // The next path shares only a with the last one, and its new component c has to be checked.
  fs::create_directory_symlink(dir_ / "outside", dir_ / "target" / "a" / "c");
  EXPECT_EQ(target_.CreateFile("a/c/planted.txt", true, &why), plat::kInvalidFile);
  EXPECT_EQ(why, "refused: " + Path("target") + "/a/c in the target is a link (links are never followed)");
  std::string deep;
  // A hundred levels, from "d0/" to "d99/". The first ten names take 3 characters each, so
  // substr(0, 30) below ends exactly after "d9/" and z.txt goes into that folder.
  for (int i = 0; i < 100; ++i) deep += "d" + std::to_string(i) + "/";
  // The order makes the held folders change each time: down the deep path, over to a/b, down the
  // deep path again, then back up to its tenth level.
  for (const std::string& rel : {deep + "x.txt", std::string("a/b/two.txt"), deep + "y.txt", deep.substr(0, 30) + "z.txt"}) {
    SCOPED_TRACE(rel.substr(0, 40));
    h = target_.CreateFile(rel, false, &why);
    ASSERT_NE(h, plat::kInvalidFile) << why;
    plat::CloseFile(h);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "target" / rel));
  }
  // The last file was made in d9, so this has to walk down to d99 again before it can set the
  // time.
  EXPECT_TRUE(target_.SetModTime(deep + "x.txt", 1000000000));
}

// Replacing and removing happen inside the folders held open: a link put
// where the target was meanwhile is never gone through.
TEST_F(TargetLinks, ReplaceAndRemoveStayInTheFoldersHeld) {
  std::string why, tmp;
  plat::FileHandle h = target_.CreateBeside("sub/Grüße.txt", &tmp, &why);
  ASSERT_NE(h, plat::kInvalidFile) << why;
  uint32_t put = 0;
  ASSERT_TRUE(plat::WriteBytes(h, "new", 3, &put));
  ASSERT_TRUE(plat::CloseFile(h));
  WriteFile(dir_ / "target" / "sub" / "日本.txt", "damaged");
  // The real folder moves away while target_ has it open, and its old path now leads to outside/.
  // Whatever looked the path up again would land there.
  fs::rename(dir_ / "target", dir_ / "moved");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "target");
  EXPECT_TRUE(target_.Replace(tmp, "sub/Grüße.txt", &why)) << why;
  target_.RemoveFile("sub/日本.txt");
  target_.RemoveFile("victim.txt");  // outside, through the link: never
  EXPECT_EQ(ReadFile(dir_ / "moved" / "sub" / "Grüße.txt"), "new");
  // One entry is left in sub, Grüße.txt: the temporary name went with the replacement and 日本.txt
  // was removed.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "moved" / "sub"), fs::directory_iterator()), 1);
  // A name from another folder is refused, nothing moved.
  EXPECT_FALSE(target_.Replace("sub/Grüße.txt", "x.txt", &why));
  EXPECT_NE(why.find("cannot replace"), std::string::npos) << why;
  EXPECT_TRUE(fs::exists(dir_ / "moved" / "sub" / "Grüße.txt"));
}

}  // namespace
