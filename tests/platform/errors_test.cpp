// The last error: kept by failing calls with the system's reason, untouched
// by successful ones, per thread, with its text; faults through the table.
#include <string>
#include <thread>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

// The codes are the backend's own: find them through the contract.
int FirstCode(bool (*is)(int)) {
  // Codes are tried from 1 upwards, so the result is the lowest one the predicate accepts.
  for (int code = 1; code < 20000; ++code)
    if (is(code)) return code;
  // Zero lies outside the range searched, so it can only mean that no code matched.
  return 0;
}

using Errors = Scratch;

TEST_F(Errors, AFailedCallKeepsNotFoundAndSuccessDoesNotResetIt) {
  plat::SetLastError(0);
  EXPECT_EQ(plat::OpenRead(Path("missing.txt").c_str()), plat::kInvalidFile);
  int code = plat::LastError();
  // Cleared so that the second failure has to set the code itself; without this, the code left by
  // OpenRead would satisfy the comparison below.
  plat::SetLastError(0);
  plat::FileId id;
  EXPECT_FALSE(plat::PathIdentity(Path("missing.txt").c_str(), &id));
  EXPECT_EQ(plat::LastError(), code);
  EXPECT_TRUE(plat::IsNotFoundError(code)) << code;
  EXPECT_FALSE(plat::IsNoSpaceError(code));
  EXPECT_STRNE(plat::ErrorText(), "");

  WriteFile(Path("here.txt"), "x");
  plat::FileHandle h = plat::OpenRead(Path("here.txt").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  EXPECT_TRUE(plat::CloseFile(h));
  // Since success leaves the old code in place, LastError has meaning only after a call that has
  // reported failure.
  EXPECT_EQ(plat::LastError(), code);
}

TEST_F(Errors, SetAndTextRoundTrip) {
  const int notFound = FirstCode(plat::IsNotFoundError);
  const int noSpace = FirstCode(plat::IsNoSpaceError);
  ASSERT_NE(notFound, 0);
  ASSERT_NE(noSpace, 0);
  ASSERT_NE(notFound, noSpace);
  plat::SetLastError(noSpace);
  EXPECT_EQ(plat::LastError(), noSpace);
  // Copied into a string at once, so the checks below do not depend on what later ErrorText calls
  // do to the returned text.
  std::string text = plat::ErrorText();
  EXPECT_EQ(text, plat::ErrorText(noSpace));
  EXPECT_NE(text, plat::ErrorText(notFound));
  EXPECT_FALSE(text.empty());
  // The text ends with neither a line break nor a full stop, so a caller can put it in the middle
  // of a longer message.
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '.');
  // A code the system has no text for still gets one.
  EXPECT_STRNE(plat::ErrorText(987654), "");
}

TEST_F(Errors, EachThreadHasItsOwn) {
  plat::SetLastError(FirstCode(plat::IsNoSpaceError));
  // Starts at -1 so that the expected 0 can only come from the thread's own read.
  int other = -1;
  std::thread t([&] {
    other = plat::LastError();
    plat::SetLastError(FirstCode(plat::IsNotFoundError));
  });
  // The join makes reading `other` free of a race, and makes sure the thread has set its own code
  // before this thread's code is checked.
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(plat::IsNoSpaceError(plat::LastError()));
}

// A fault put in through the table reports its own reason through every
// data call that meets it.
TEST_F(Errors, FaultsThroughTheTableKeepTheirReason) {
  const int noSpace = FirstCode(plat::IsNoSpaceError);
  plat::SysTable saved = plat::Sys();
  // A lambda without captures can name a static local but not an ordinary one, which is how the
  // code reaches both replacements. It is assigned separately because a static's initializer runs
  // only once.
  static int s_code;
  s_code = noSpace;
  plat::Sys().write = [](plat::FileHandle, const void*, uint32_t) -> int64_t {
    plat::SetLastError(s_code);
    return -1;
  };
  plat::Sys().freeSpace = [](const char*, uint64_t*) {
    plat::SetLastError(s_code);
    return false;
  };
  plat::FileHandle h = plat::CreateAlways(Path("out.bin").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  plat::SetLastError(0);
  // Starts at 7 to show that a failed write still stores the count, here 0.
  uint32_t put = 7;
  EXPECT_FALSE(plat::WriteBytes(h, "abc", 3, &put));
  EXPECT_EQ(put, 0u);
  EXPECT_TRUE(plat::IsNoSpaceError(plat::LastError()));
  plat::SetLastError(0);
  uint64_t bytes = 0;
  EXPECT_FALSE(plat::FreeSpace(dir_.string().c_str(), &bytes));
  EXPECT_TRUE(plat::IsNoSpaceError(plat::LastError()));
  plat::Sys() = saved;
  EXPECT_TRUE(plat::CloseFile(h));
}

TEST_F(Errors, AFailedAllocationKeepsOutOfMemory) {
  plat::SysTable saved = plat::Sys();
  // This replacement sets no code, so the nonzero code found afterwards has to come from Alloc.
  plat::Sys().alloc = [](size_t) -> void* { return nullptr; };
  plat::SetLastError(0);
  EXPECT_EQ(plat::Alloc(16), nullptr);
  int code = plat::LastError();
  plat::Sys() = saved;
  EXPECT_NE(code, 0);
  EXPECT_FALSE(plat::IsNotFoundError(code));
}

TEST_F(Errors, BadArgumentsAreFailuresWithAReason) {
  const struct {
    const char* what;
    // Holds a result, not a call: the calls all run while the array is built, so the loop can only
    // check that each returned false.
    bool ok;
  } cases[] = {
      {"ReadBytes", plat::ReadBytes(plat::kInvalidFile, nullptr, 0, nullptr)},
      {"FileSize", plat::FileSize(plat::kInvalidFile, nullptr)},
      {"CloseFile", plat::CloseFile(plat::kInvalidFile)},
      {"LockFile", plat::LockFile(plat::kInvalidFile)},
      {"MarkExecutable", plat::MarkExecutable(plat::kInvalidFile)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.ok);
  }
  // Seek is called on its own after a reset, so the code that follows is surely its own.
  plat::SetLastError(0);
  EXPECT_FALSE(plat::Seek(plat::kInvalidFile, 0, plat::kSeekBegin, nullptr));
  EXPECT_NE(plat::LastError(), 0);
}

}  // namespace
