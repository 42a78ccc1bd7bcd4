// The POSIX body's profile reader reads through the fault table, so its
// failures reach it; a failing file gives the default.
#include <string>

#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

// Puts the live system table back whatever a test swapped in.
class ProfileFaults : public Scratch {
 protected:
  void TearDown() override {
    plat::Sys() = plat::DefaultSys();
    Scratch::TearDown();
  }
};

TEST_F(ProfileFaults, AFileThatCannotBeReadGivesTheDefault) {
  WriteFile(Path("a.ini"), "[S]\nk=v\n");
  plat::Sys().read = [](plat::FileHandle, void*, uint32_t) -> int64_t { return -1; };
  char buf[8];
  EXPECT_EQ(plat::ProfileString("S", "k", "def", buf, sizeof buf, Path("a.ini").c_str()), 3u);
  EXPECT_STREQ(buf, "def");

  plat::Sys() = plat::DefaultSys();
  plat::Sys().open = [](const char*, int) { return plat::kInvalidFile; };
  EXPECT_EQ(plat::ProfileInt("S", "k", 5, Path("a.ini").c_str()), 5);
}

}  // namespace
