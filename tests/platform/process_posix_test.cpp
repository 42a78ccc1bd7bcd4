// The process services of the POSIX body: private temporary folders and the
// default message handler.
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

}  // namespace
