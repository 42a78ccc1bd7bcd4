// Identity of files and folders, locks, free space and the program mode.
#include <string>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

using Identity = Scratch;

TEST_F(Identity, AHandleAndItsPathAgreeAndOtherFilesDiffer) {
  WriteFile(Path("a.txt"), "a");
  WriteFile(Path("b.txt"), "b");
  plat::FileHandle h = plat::OpenRead(Path("a.txt").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  plat::FileId byHandle{}, byPath{}, other{}, folder{};
  EXPECT_TRUE(plat::FileIdentity(h, &byHandle));
  // The identity was copied into byHandle, so it can be compared after the handle is gone.
  EXPECT_TRUE(plat::CloseFile(h));
  EXPECT_TRUE(plat::PathIdentity(Path("a.txt").c_str(), &byPath));
  EXPECT_TRUE(plat::PathIdentity(Path("b.txt").c_str(), &other));
  EXPECT_TRUE(plat::PathIdentity(dir_.string().c_str(), &folder));
  EXPECT_EQ(byHandle, byPath);
  EXPECT_NE(byPath, other);
  EXPECT_NE(byPath, folder);
  // File and folder share a volume, so what told them apart above is the rest of the identity.
  EXPECT_EQ(byPath.volume, folder.volume);
}

// The package being written is open for writing while the walker asks who
// it is.
TEST_F(Identity, AFileOpenForWritingStillAnswers) {
  plat::FileHandle h = plat::CreateAlways(Path("out.exe").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  plat::FileId byHandle{}, byPath{};
  EXPECT_TRUE(plat::FileIdentity(h, &byHandle));
  // Asked while h is still open; closing first would leave the case untested.
  EXPECT_TRUE(plat::PathIdentity(Path("out.exe").c_str(), &byPath));
  EXPECT_EQ(byHandle, byPath);
  EXPECT_TRUE(plat::CloseFile(h));
}

TEST_F(Identity, NothingThereHasNoIdentity) {
  plat::FileId id{};
  // Cleared first, so a not-found error seen below comes from this lookup and not from an earlier
  // call.
  plat::SetLastError(0);
  EXPECT_FALSE(plat::PathIdentity(Path("missing").c_str(), &id));
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError()));
  EXPECT_FALSE(plat::PathIdentity(nullptr, &id));
  EXPECT_FALSE(plat::FileIdentity(plat::kInvalidFile, &id));
}

TEST_F(Identity, LockAndUnlockAnOpenFile) {
  WriteFile(Path("archive.zip"), "PK");
  plat::FileHandle h = plat::OpenReadWrite(Path("archive.zip").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  EXPECT_TRUE(plat::LockFile(h));
  // The holder still reads and writes its file.
  char buf[2];
  uint32_t got = 0, put = 0;
  EXPECT_TRUE(plat::ReadBytes(h, buf, 2, &got));
  EXPECT_EQ(got, 2u);
  // The read left the position at 2, the end of "PK", so these bytes are appended and the file
  // ends as "PKxy".
  EXPECT_TRUE(plat::WriteBytes(h, "xy", 2, &put));
  EXPECT_TRUE(plat::UnlockFile(h));
  EXPECT_TRUE(plat::LockFile(h));  // and again; closing releases it
  EXPECT_TRUE(plat::CloseFile(h));
  EXPECT_EQ(testing_support::ReadFile(Path("archive.zip")), "PKxy");
}

TEST_F(Identity, FreeSpaceOfAFolderAndOfAFileInIt) {
  WriteFile(Path("f.txt"), "f");
  uint64_t ofFolder = 0, ofFile = 0;
  // The two figures are only checked to be above zero, not equal, since other programs can change
  // the free space between the calls.
  EXPECT_TRUE(plat::FreeSpace(dir_.string().c_str(), &ofFolder));
  EXPECT_TRUE(plat::FreeSpace(Path("f.txt").c_str(), &ofFile));
  EXPECT_GT(ofFolder, 0u);
  EXPECT_GT(ofFile, 0u);
  uint64_t bytes = 0;
  // Here the parent is missing as well as the last component.
  EXPECT_FALSE(plat::FreeSpace(Path("missing/deeper").c_str(), &bytes));
  EXPECT_FALSE(plat::FreeSpace(nullptr, &bytes));
}

TEST_F(Identity, FreeSpaceComesThroughTheTable) {
  // A copy of the whole table, put back below so that later tests in the same process don't get
  // the replaced entry.
  plat::SysTable saved = plat::Sys();
  plat::Sys().freeSpace = [](const char*, uint64_t* bytes) {
    *bytes = 4096;
    return true;
  };
  uint64_t bytes = 0;
  // An EXPECT and not an ASSERT: a fatal failure would return from the test before the table is
  // restored.
  EXPECT_TRUE(plat::FreeSpace(dir_.string().c_str(), &bytes));
  plat::Sys() = saved;
  // The exact 4096 shows that the replaced entry was asked and its figure passed on unchanged.
  EXPECT_EQ(bytes, 4096u);
}

TEST_F(Identity, MarkExecutableTakesAnOpenFile) {
  plat::FileHandle h = plat::CreateAlways(Path("prog").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  // Only the result is checked here, not the mode bits the file ends up with.
  EXPECT_TRUE(plat::MarkExecutable(h));
  EXPECT_TRUE(plat::CloseFile(h));
  EXPECT_FALSE(plat::MarkExecutable(plat::kInvalidFile));
}

}  // namespace
