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

TEST_F(Temporaries, InterruptHandlersInstall) { EXPECT_TRUE(plat::RemoveTemporariesOnInterrupt(130)); }

}  // namespace
