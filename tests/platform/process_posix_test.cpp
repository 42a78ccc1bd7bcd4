// The process services of the POSIX body: private temporary folders, the
// default message handler and the reasons a module does not load.
#include <errno.h>

#include <filesystem>
#include <string>

#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

TEST(ProcessPosix, TempFoldersArePrivate) {
  char a[1024];
  ASSERT_TRUE(plat::MakeTempFolder(a, sizeof a));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove(a);
}

int Count(const char*, const char*, void* context) {
  ++*static_cast<int*>(context);
  return 1;
}

TEST(ProcessPosix, WithoutAHandlerMessagesGoToStandardError) {
  int calls = 0;
  plat::SetMessageHandler(Count, &calls);
  EXPECT_EQ(plat::SetMessageHandler(nullptr, nullptr), &Count);
  testing::internal::CaptureStderr();
  EXPECT_EQ(plat::ShowMessage("the text", "The Caption"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The Caption: the text\n");
  EXPECT_EQ(calls, 0);
}

using ModulesPosix = testing_support::Scratch;

// A module that cannot be loaded says why: nothing there, or not a module.
TEST_F(ModulesPosix, AFailedLoadKeepsItsReason) {
  testing_support::WriteFile(Path("text.so"), "not a shared object");
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {Path("missing.so"), ENOENT},
      {Path("text.so"), ENOEXEC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char why[256] = "";
    plat::SetLastError(0);
    EXPECT_EQ(plat::LoadModule(c.path.c_str(), why, sizeof why), nullptr);
    EXPECT_EQ(plat::LastError(), c.error) << plat::ErrorText();
    EXPECT_STRNE(why, "");  // the loader's own words too
  }
}

}  // namespace
