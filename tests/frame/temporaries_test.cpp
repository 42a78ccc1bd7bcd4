// The build's own temporaries: fresh names beside the output, never an
// existing file replaced, registered for an interrupt, removed without
// losing the reason a build failed.
#include <gtest/gtest.h>

#include <string>

#include "frame/temporaries.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Follows temporaries from creation to removal. CreateTemporaryBeside makes an empty file in the
// output's folder, hands back its path and an open handle, and tracks it; TrackTemporary adds a
// path that someone else will create. A tracked file goes when it is discarded or when the
// platform's interrupt cleanup runs, unless ForgetTemporary releases it first. The list of tracked
// files outlasts a single test, and the tests close the handle before the file is removed.
class Temporaries : public Scratch {
 protected:
  // Empties the list while the scratch folder still exists, so nothing tracked here is carried
  // into the next test.
  void TearDown() override {
    DiscardAllTemporaries();
    Scratch::TearDown();
  }
  // The code the platform keeps for a file that is not there.
  static int NotFoundCode() {
    // The code differs between platforms, so it is obtained from a real failed open; clearing it
    // first rules out an older error.
    plat::SetLastError(0);
    plat::OpenRead("no such file, anywhere");
    return plat::LastError();
  }
};

TEST_F(Temporaries, FreshFileBesideTheOutputNeverAnExistingOne) {
  const std::string dest = Path("trip.exe");
  // The name the thread would get first is taken: it is left alone.
  char first[9] = "ZIPXXXXX";
  MakeTempName(first);
  WriteFile(dir_ / (std::string(first) + ".exe"), "someone's file");

  char path[kPathSize];
  plat::FileHandle out = plat::kInvalidFile;
  ASSERT_EQ(CreateTemporaryBeside(dest.c_str(), "exe", path, &out), 1);
  ASSERT_NE(out, plat::kInvalidFile);
  EXPECT_TRUE(plat::CloseFile(out));
  fs::path made(path);
  EXPECT_EQ(made.parent_path(), dir_);
  EXPECT_EQ(made.extension(), ".exe");
  EXPECT_EQ(made.filename().string().substr(0, 3), "ZIP");
  EXPECT_NE(made.filename().string(), std::string(first) + ".exe");
  // The file already exists, empty, which reserves the name on disk until the build writes to it.
  EXPECT_EQ(ReadFile(made), "");
  EXPECT_EQ(ReadFile(dir_ / (std::string(first) + ".exe")), "someone's file");

  DiscardTemporary(path);
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(dir_ / (std::string(first) + ".exe")));
}

// Creation also registers the file's identity as excluded, without which a tree build whose output
// lies inside SrcDir could pack its own unfinished output. The identity is read through the handle
// while that is open.
TEST_F(Temporaries, FreshFileIsNeverASourceOfTheBuildThatMakesIt) {
  char path[kPathSize];
  plat::FileHandle out = plat::kInvalidFile;
  ASSERT_EQ(CreateTemporaryBeside(Path("trip.exe").c_str(), "exe", path, &out), 1);
  plat::FileId id;
  ASSERT_TRUE(plat::FileIdentity(out, &id));
  plat::CloseFile(out);
  EXPECT_TRUE(plat::IsExcludedSource(id));
  plat::ClearExcludedSources();
  EXPECT_FALSE(plat::IsExcludedSource(id));
}

TEST_F(Temporaries, AnInterruptRemovesWhatIsTracked) {
  char path[kPathSize];
  plat::FileHandle out = plat::kInvalidFile;
  ASSERT_EQ(CreateTemporaryBeside(Path("trip.exe").c_str(), "exe", path, &out), 1);
  plat::CloseFile(out);
  // Another party's file, tracked before it is made (the archive step's).
  const std::string archive = Path("ZIP00001.zip");
  ASSERT_EQ(TrackTemporary(archive.c_str()), 1);
  WriteFile(archive, "archive");
  // Calls the cleanup directly instead of raising a signal. It covers both the file made here and
  // the one that was only a path when it was tracked.
  plat::RemoveTemporaries();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(Temporaries, DiscardingKeepsTheLastErrorAndLeavesUntrackedFilesAlone) {
  char path[kPathSize];
  plat::FileHandle out = plat::kInvalidFile;
  ASSERT_EQ(CreateTemporaryBeside(Path("trip.exe").c_str(), "zip", path, &out), 1);
  plat::CloseFile(out);
  // The code is fetched before the next file is written and set again just before the discard,
  // because any file operation in between may change it.
  const int reason = NotFoundCode();
  ASSERT_NE(reason, 0);
  WriteFile(dir_ / "mine.txt", "kept");

  plat::SetLastError(reason);
  DiscardTemporary(path);
  // A build discards its temporaries after failing, and the caller must still see why it failed,
  // not the result of the cleanup.
  EXPECT_EQ(plat::LastError(), reason);
  EXPECT_FALSE(fs::exists(path));
  // Gone already, or never tracked: nothing happens, the reason stays.
  DiscardTemporary(path);
  DiscardTemporary(Path("mine.txt").c_str());
  DiscardAllTemporaries();
  EXPECT_EQ(plat::LastError(), reason);
  EXPECT_EQ(ReadFile(dir_ / "mine.txt"), "kept");
}

// Forgetting must take the file out of reach of both the discard and the interrupt cleanup;
// otherwise a finished output would be deleted.
TEST_F(Temporaries, ForgottenFileIsAnOutputAndStays) {
  char path[kPathSize];
  plat::FileHandle out = plat::kInvalidFile;
  ASSERT_EQ(CreateTemporaryBeside(Path("trip.exe").c_str(), "exe", path, &out), 1);
  plat::CloseFile(out);
  ForgetTemporary(path);
  DiscardAllTemporaries();
  plat::RemoveTemporaries();
  EXPECT_TRUE(fs::exists(path));
}

TEST_F(Temporaries, NothingIsMadeWhereNoFileCanBe) {
  const struct {
    const char* name;
    std::string dest;
    bool notFound;
  } cases[] = {
      {"folder missing", Path("missing/trip.exe"), true},
      {"name too long", std::string(250, 'd') + "/trip.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text and the handle value 7 are preset so that a failure has to overwrite both; a caller
    // never sees stale values.
    char path[kPathSize] = "unset";
    plat::FileHandle out = 7;
    plat::SetLastError(0);
    // In the long case the destination has 250 + 9 = 259 characters and fits, but the temporary
    // name needs 250 + 1 + 12 = 263.
    EXPECT_EQ(CreateTemporaryBeside(c.dest.c_str(), "exe", path, &out), 0);
    EXPECT_EQ(out, plat::kInvalidFile);
    EXPECT_STREQ(path, "");
    if (c.notFound) {
      EXPECT_TRUE(plat::IsNotFoundError(plat::LastError())) << plat::LastError();
    }
  }
  // The missing folder is not created on the way.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
