// The process services: module names, temporary folders, thread ids,
// message boxes and the pump hook.
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;

void SomewhereInTheTestProgram() {}

TEST(Process, ModulePathNamesTheModuleOfAnAddress) {
  char buf[4096];
  uint32_t n = plat::ModulePath(reinterpret_cast<const void*>(&SomewhereInTheTestProgram), buf,
                                sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(buf));
  EXPECT_EQ(fs::path(buf).filename(), "platform_tests");
  EXPECT_EQ(fs::path(buf), fs::canonical(buf));

  n = plat::ModulePath(reinterpret_cast<const void*>(&plat::ShortPath), buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(fs::path(buf).filename(), "libplatform.so");

  // Too long: cut to size - 1.
  char small[6];
  EXPECT_EQ(plat::ModulePath(reinterpret_cast<const void*>(&plat::ShortPath), small, sizeof small),
            5u);
  EXPECT_EQ(std::string(small), std::string(buf).substr(0, 5));
  EXPECT_EQ(plat::ModulePath(nullptr, buf, sizeof buf), 0u);
}

TEST(Process, TempFoldersAreFreshAndPrivate) {
  char a[1024], b[1024];
  ASSERT_TRUE(plat::MakeTempFolder(a, sizeof a));
  ASSERT_TRUE(plat::MakeTempFolder(b, sizeof b));
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(fs::is_directory(a));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
  fs::remove(a);
  fs::remove(b);
  char tiny[4];
  EXPECT_FALSE(plat::MakeTempFolder(tiny, sizeof tiny));
}

TEST(Process, ThreadIdsDifferBetweenThreads) {
  uint32_t mine = plat::ThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(plat::ThreadId(), mine);
  uint32_t other = 0;
  std::thread([&] { other = plat::ThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, mine);
}

struct Seen {
  std::string text, caption;
  int calls = 0;
};

int Record(const char* text, const char* caption, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  seen->text = text;
  seen->caption = caption;
  ++seen->calls;
  return 1;
}

TEST(Process, MessagesGoToTheHandlerOrToStandardError) {
  Seen seen;
  EXPECT_EQ(plat::SetMessageHandler(Record, &seen), nullptr);
  EXPECT_EQ(plat::ShowMessage("C:\\SRC\\A.TXT", "Could not open file"), 1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.text, "C:\\SRC\\A.TXT");
  EXPECT_EQ(seen.caption, "Could not open file");
  EXPECT_EQ(plat::SetMessageHandler(nullptr, nullptr), &Record);

  testing::internal::CaptureStderr();
  EXPECT_EQ(plat::ShowMessage("the text", "The Caption"), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "The Caption: the text\n");
  EXPECT_EQ(seen.calls, 1);
}

void Count(void* context) { ++*static_cast<int*>(context); }

TEST(Process, PumpMessagesRunsTheHook) {
  plat::PumpMessages();  // no hook: nothing happens
  int calls = 0;
  EXPECT_EQ(plat::SetPumpHook(Count, &calls), nullptr);
  plat::PumpMessages();
  plat::PumpMessages();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(plat::SetPumpHook(nullptr, nullptr), &Count);
  plat::PumpMessages();
  EXPECT_EQ(calls, 2);
}

TEST(Process, Characters) {
  EXPECT_TRUE(plat::IsSeparator('\\'));
  EXPECT_TRUE(plat::IsSeparator('/'));
  EXPECT_FALSE(plat::IsSeparator(':'));
  EXPECT_FALSE(plat::IsLeadByte(0x81));
}

}  // namespace
