// Temporaries: registered files are removed by one call, forgotten ones are
// not; paths are kept whole whatever the current directory does later.
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

using Temporaries = Scratch;

TEST_F(Temporaries, RegisteredFilesGoAndForgottenOnesStay) {
  WriteFile(Path("a.tmp"), "a");
  WriteFile(Path("b.tmp"), "b");
  WriteFile(Path("kept.exe"), "k");
  int a = plat::RegisterTemporary(Path("a.tmp").c_str());
  int b = plat::RegisterTemporary(Path("b.tmp").c_str());
  int kept = plat::RegisterTemporary(Path("kept.exe").c_str());
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_GE(kept, 0);
  EXPECT_NE(a, b);
  plat::UnregisterTemporary(kept);  // it became a finished output
  plat::RemoveTemporaries();
  plat::UnregisterTemporary(a);
  plat::UnregisterTemporary(b);
  plat::UnregisterTemporary(-1);
  EXPECT_FALSE(fs::exists(Path("a.tmp")));
  EXPECT_FALSE(fs::exists(Path("b.tmp")));
  EXPECT_TRUE(fs::exists(Path("kept.exe")));
}

// A private folder for a build's own files goes too, once they are gone,
// whatever order they were registered in; one with other files stays.
TEST_F(Temporaries, FoldersGoOnceTheirFilesHaveGone) {
  ASSERT_TRUE(plat::CreateFolder(Path("job").c_str()));
  ASSERT_TRUE(plat::CreateFolder(Path("shared").c_str()));
  WriteFile(Path("job/config.ini"), "[S]");
  WriteFile(Path("shared/theirs.txt"), "not ours");
  int slots[] = {plat::RegisterTemporary(Path("job").c_str()),
                 plat::RegisterTemporary(Path("job/config.ini").c_str()),
                 plat::RegisterTemporary(Path("shared").c_str())};
  for (int slot : slots) ASSERT_GE(slot, 0);
  plat::RemoveTemporaries();
  for (int slot : slots) plat::UnregisterTemporary(slot);
  EXPECT_FALSE(fs::exists(Path("job")));
  EXPECT_TRUE(fs::exists(Path("shared/theirs.txt")));
}

TEST_F(Temporaries, ARelativePathIsKeptWholeBeforeTheFolderChanges) {
  ASSERT_TRUE(plat::SetCwd(dir_.string().c_str()));
  // Registered before it exists, as a build does right before creating it.
  int slot = plat::RegisterTemporary("late.tmp");
  ASSERT_GE(slot, 0);
  WriteFile(Path("late.tmp"), "x");
  ASSERT_TRUE(plat::CreateFolder(Path("elsewhere").c_str()));
  ASSERT_TRUE(plat::SetCwd(Path("elsewhere").c_str()));
  WriteFile(Path("elsewhere/late.tmp"), "y");
  plat::RemoveTemporaries();
  plat::UnregisterTemporary(slot);
  EXPECT_FALSE(fs::exists(Path("late.tmp")));
  EXPECT_TRUE(fs::exists(Path("elsewhere/late.tmp")));
}

TEST_F(Temporaries, TheTableHoldsAtLeast64AndSaysWhenFull) {
  std::vector<int> slots;
  for (int i = 0; i < 10000; ++i) {
    int slot = plat::RegisterTemporary(Path("t" + std::to_string(i)).c_str());
    if (slot < 0) break;
    slots.push_back(slot);
  }
  EXPECT_GE(slots.size(), 64u);
  EXPECT_LT(slots.size(), 10000u);
  EXPECT_NE(plat::LastError(), 0);
  for (int slot : slots) plat::UnregisterTemporary(slot);
  int again = plat::RegisterTemporary(Path("again").c_str());
  EXPECT_GE(again, 0);
  plat::UnregisterTemporary(again);
  EXPECT_EQ(plat::RegisterTemporary(""), -1);
  EXPECT_EQ(plat::RegisterTemporary(nullptr), -1);
}

// Made and registered in one step: only a file it made itself is ever
// registered, so removing the temporaries never takes someone else's.
TEST_F(Temporaries, CreateNewTemporaryRegistersOnlyWhatItMade) {
  WriteFile(Path("theirs.tmp"), "not ours");
  const struct {
    std::string path;
    bool made;
  } cases[] = {
      {Path("new.tmp"), true},
      {Path("theirs.tmp"), false},       // something is there: left alone
      {Path("no/folder/x.tmp"), false},  // nowhere to make it
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int slot = 12345;
    plat::FileHandle h = plat::CreateNewTemporary(c.path.c_str(), &slot);
    EXPECT_EQ(h != plat::kInvalidFile, c.made);
    if (!c.made) {
      EXPECT_EQ(slot, -1);
      EXPECT_NE(plat::LastError(), 0);
      continue;
    }
    ASSERT_GE(slot, 0);
    uint32_t put = 0;
    EXPECT_TRUE(plat::WriteBytes(h, "data", 4, &put));
    EXPECT_TRUE(plat::CloseFile(h));
    EXPECT_TRUE(fs::exists(c.path));
    plat::RemoveTemporaries();
    plat::UnregisterTemporary(slot);
    EXPECT_FALSE(fs::exists(c.path));
  }
  EXPECT_EQ(testing_support::ReadFile(Path("theirs.tmp")), "not ours");
  EXPECT_EQ(plat::CreateNewTemporary(nullptr, nullptr), plat::kInvalidFile);
}

TEST_F(Temporaries, CreateNewTemporaryStillMakesTheFileWhenTheTableIsFull) {
  std::vector<int> slots;
  for (int i = 0; i < 10000; ++i) {
    int slot = plat::RegisterTemporary(Path("t" + std::to_string(i)).c_str());
    if (slot < 0) break;
    slots.push_back(slot);
  }
  int slot = 0;
  plat::FileHandle h = plat::CreateNewTemporary(Path("unlisted.tmp").c_str(), &slot);
  ASSERT_NE(h, plat::kInvalidFile);
  EXPECT_EQ(slot, -1);
  EXPECT_TRUE(plat::CloseFile(h));
  for (int s : slots) plat::UnregisterTemporary(s);
  EXPECT_TRUE(fs::exists(Path("unlisted.tmp")));
  // Once slots are free again, each call takes one.
  h = plat::CreateNewTemporary(Path("listed.tmp").c_str(), &slot);
  ASSERT_NE(h, plat::kInvalidFile);
  EXPECT_GE(slot, 0);
  EXPECT_TRUE(plat::CloseFile(h));
  plat::RemoveTemporaries();
  plat::UnregisterTemporary(slot);
  EXPECT_FALSE(fs::exists(Path("listed.tmp")));
}

TEST_F(Temporaries, InterruptHandlersInstall) { EXPECT_TRUE(plat::RemoveTemporariesOnInterrupt(130)); }

}  // namespace
