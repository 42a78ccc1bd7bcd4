// The process services: module names, temporary folders, thread ids,
// message boxes and the pump hook.
#include <cstdlib>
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
  EXPECT_EQ(fs::path(buf).filename(), TEST_PROGRAM_FILE);
  EXPECT_EQ(fs::path(buf), fs::canonical(buf));

  // The library's own data: a function's address taken in a Windows program
  // may be its import stub, which lies in the program.
  const void* inLibrary = &plat::DefaultSys();
  n = plat::ModulePath(inLibrary, buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(fs::path(buf).filename(), PLATFORM_LIBRARY_FILE);

  // Too long: cut to size - 1.
  char small[6];
  EXPECT_EQ(plat::ModulePath(inLibrary, small, sizeof small), 5u);
  EXPECT_EQ(std::string(small), std::string(buf).substr(0, 5));
  EXPECT_EQ(plat::ModulePath(nullptr, buf, sizeof buf), 0u);
}

// Their privacy (mode bits) is checked with the POSIX body.
TEST(Process, TempFoldersAreFresh) {
  char a[1024], b[1024];
  ASSERT_TRUE(plat::MakeTempFolder(a, sizeof a));
  ASSERT_TRUE(plat::MakeTempFolder(b, sizeof b));
  EXPECT_STRNE(a, b);
  EXPECT_TRUE(fs::is_directory(a));
  EXPECT_TRUE(fs::is_directory(b));
  fs::remove(a);
  fs::remove(b);
  char tiny[4];
  EXPECT_FALSE(plat::MakeTempFolder(tiny, sizeof tiny));
}

// The temporary folders are made in the folder TempFolderPath names, which
// is given without its trailing separator and is never created by asking.
TEST(Process, TempFolderPathIsWhereTempFoldersGo) {
  char base[1024], made[1024];
  uint32_t n = plat::TempFolderPath(base, sizeof base);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof base);
  EXPECT_FALSE(plat::IsSeparator(base[n - 1]));
  ASSERT_TRUE(plat::MakeTempFolder(made, sizeof made));
  EXPECT_EQ(fs::path(made).parent_path(), fs::path(base));
  fs::remove(made);
  char tiny[2];
  EXPECT_EQ(plat::TempFolderPath(tiny, sizeof tiny), n + 1);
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

// The default (a line on standard error, or the real box) is tested with
// the POSIX body only: a real box would wait for a click.
int64_t ThreeProcessors() { return 3; }
int64_t NoAffinity() { return -1; }

// The processors the process may use: never more than its affinity mask
// allows, at least one, and some when the mask cannot be had.
TEST(Process, UsableProcessorsFollowTheAffinityMask) {
  const uint32_t real = plat::UsableProcessors();
  EXPECT_GE(real, 1u);
  const unsigned hw = std::thread::hardware_concurrency();
  if (hw) {
    EXPECT_LE(real, hw);
  }
  plat::Sys().affinity = ThreeProcessors;
  const uint32_t three = plat::UsableProcessors();
  EXPECT_GE(three, 1u);
  EXPECT_LE(three, 3u);
  plat::Sys().affinity = NoAffinity;
  EXPECT_GE(plat::UsableProcessors(), 1u);
  plat::Sys() = plat::DefaultSys();
}

TEST(Process, MessagesGoToTheHandler) {
  Seen seen;
  EXPECT_EQ(plat::SetMessageHandler(Record, &seen), nullptr);
  EXPECT_EQ(plat::ShowMessage("C:\\SRC\\A.TXT", "Could not open file"), 1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.text, "C:\\SRC\\A.TXT");
  EXPECT_EQ(seen.caption, "Could not open file");
  EXPECT_EQ(plat::SetMessageHandler(nullptr, nullptr), &Record);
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

// The host's conventions agree with each other: paths are shown with a
// separator the layer takes, text files end their lines with '\n'.
TEST(Process, HostConventions) {
  EXPECT_TRUE(plat::IsSeparator(plat::NativeSeparator()));
  std::string end = plat::TextLineEnd();
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(end.back(), '\n');
  EXPECT_GT(plat::StderrColumns(), 0);
  ASSERT_TRUE(plat::SetEnvironment("TRALVO_HOST_TEST", "set here"));
  const char* v = std::getenv("TRALVO_HOST_TEST");
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "set here");
  ASSERT_TRUE(plat::SetEnvironment("TRALVO_HOST_TEST", "2"));
  EXPECT_STREQ(std::getenv("TRALVO_HOST_TEST"), "2");
}

}  // namespace
