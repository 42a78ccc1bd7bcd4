// Path helpers: splitting, composing, absolute paths, temporary names.
#include <gtest/gtest.h>

#include <string>

#include "frame/paths.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;

// Checks the helpers that split, build and resolve paths and that choose temporary names. The
// string helpers run through tables of inputs and expected results, while those that touch the
// disk or the current directory run in a scratch folder. Outputs go into fixed buffers supplied by
// the caller, so the tests also pin down what each helper does at the size limit: cut the text,
// report the length needed, or return 0.
struct SplitCase {
  const char* path;
  const char* drive;
  const char* dir;
  const char* base;
  const char* ext;
};

// The extension starts at the last dot after the last separator, so dir.old\README has none,
// dir\.hidden is all extension, and a final dot is an extension by itself. The directory keeps its
// trailing separator, and both kinds of slash count.
TEST(SplitPath, ExamplesTable) {
  const SplitCase cases[] = {
      {"C:\\Docs\\report.final.doc", "C:", "\\Docs\\", "report.final", ".doc"},
      {"dir.old\\README", "", "dir.old\\", "README", ""},
      {"archive", "", "", "archive", ""},
      {"\\\\server\\share\\a.b.c", "", "\\\\server\\share\\", "a.b", ".c"},
      {"D:/Out/trip.exe", "D:", "/Out/", "trip", ".exe"},
      {"x:name.txt", "x:", "", "name", ".txt"},
      {"C:\\Docs\\README", "C:", "\\Docs\\", "README", ""},
      {"dir\\.hidden", "", "dir\\", "", ".hidden"},
      {"mixed/dir\\file.", "", "mixed/dir\\", "file", "."},
      {"", "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.path);
    // The drive needs three bytes: letter, colon and NUL.
    char drive[3], dir[256], base[256], ext[256];
    SplitPath(c.path, drive, dir, base, ext);
    EXPECT_STREQ(drive, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(base, c.base);
    EXPECT_STREQ(ext, c.ext);
  }
}

// A null output is skipped. Each part is cut in its own buffer, so a base of 300 characters
// becomes 255 and the extension behind it is still found.
TEST(SplitPath, NullOutputsAndLongComponentsAreCut) {
  char base[256];
  SplitPath("C:\\a\\b.txt", nullptr, nullptr, base, nullptr);
  EXPECT_STREQ(base, "b");

  std::string longBase(300, 'n');
  char dir[256], ext[256];
  SplitPath((std::string("d\\") + longBase + ".e").c_str(), nullptr, dir, base, ext);
  EXPECT_STREQ(dir, "d\\");
  EXPECT_EQ(std::string(base), std::string(255, 'n'));
  EXPECT_STREQ(ext, ".e");
}

struct MakeCase {
  const char* drive;
  const char* dir;
  const char* base;
  const char* ext;
  const char* expected;
};

// Missing punctuation is supplied: a colon after the drive, a dot before the extension, and a
// backslash after the directory unless it already ends in either slash. That holds with no base
// too, so rel becomes rel\. The result is the length without the NUL.
TEST(MakePath, ExamplesTable) {
  const MakeCase cases[] = {
      {"D:", "\\Out", "ZIP01234", "zip", "D:\\Out\\ZIP01234.zip"},
      {"", "", "ZIP01234", ".exe", "ZIP01234.exe"},
      {"", "", "", "", ""},
      {"C", "\\Out\\", "a", "", "C:\\Out\\a"},
      {"", "/tmp/x/", "y", "txt", "/tmp/x/y.txt"},
      {"", "rel", "", "", "rel\\"},
  };
  for (const MakeCase& c : cases) {
    SCOPED_TRACE(c.expected);
    char out[kPathSize];
    size_t n = MakePath(out, sizeof out, c.drive, c.dir, c.base, c.ext);
    EXPECT_STREQ(out, c.expected);
    EXPECT_EQ(n, std::string(c.expected).size());
  }
}

// The full path needs 2 + 250 + 1 + 8 + 4 = 265 characters. The buffer keeps the first 259, so a
// caller detects the cut by comparing the result with the buffer size.
TEST(MakePath, ReportsTheLengthItNeedsWithoutOverflow) {
  std::string dir(250, 'd');
  char out[kPathSize];
  size_t n = MakePath(out, sizeof out, "C:", dir.c_str(), "ZIP01234", "zip");
  EXPECT_EQ(n, 2 + 250 + 1 + 8 + 4u);
  EXPECT_EQ(std::string(out).size(), kPathSize - 1);
}

// 250 + 10 characters is one too many, while 259 + 0 just fits. After a refusal the buffer holds
// the cut text, so the result must be checked before it is used.
TEST(JoinPath, RefusesWhatDoesNotFit) {
  char out[kPathSize];
  EXPECT_EQ(JoinPath(out, "C:\\lib\\", "Tibrel.ini"), 1);
  EXPECT_STREQ(out, "C:\\lib\\Tibrel.ini");
  std::string a(250, 'a');
  EXPECT_EQ(JoinPath(out, a.c_str(), "0123456789"), 0);
  EXPECT_EQ(std::string(out).size(), kPathSize - 1);
  EXPECT_EQ(JoinPath(out, std::string(259, 'b').c_str(), ""), 1);
}

// The digits are the id modulo 100000, padded with zeros: 1234567 gives 34567. Ids that share
// their last five digits therefore share a name.
TEST(MakeTempName, FillsTheLastFiveDigits) {
  const struct {
    uint32_t id;
    const char* expected;
  } cases[] = {{420, "ZIP00420"}, {7, "ZIP00007"}, {1234567, "ZIP34567"}, {0, "ZIP00000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    char name[] = "ZIPXXXXX";
    FillTempDigits(name, c.id);
    EXPECT_STREQ(name, c.expected);
  }
  // The id comes from the calling thread, so a thread gets the same name each time and uniqueness
  // has to come from elsewhere.
  char fromThread[] = "ZIPXXXXX";
  char expected[] = "ZIPXXXXX";
  MakeTempName(fromThread);
  FillTempDigits(expected, plat::ThreadId());
  EXPECT_STREQ(fromThread, expected);
}

class PathsOnDisk : public Scratch {};

// An empty path means the current directory, and a backslash separates folders on any host. A path
// that does not fit empties the buffer, unlike JoinPath, which leaves a cut one.
TEST_F(PathsOnDisk, AbsolutePathAgainstTheCurrentDirectory) {
  fs::current_path(dir_);
  char out[kPathSize];
  ASSERT_EQ(AbsolutePath("", out), 1);
  EXPECT_EQ(fs::path(out), fs::canonical(dir_));
  ASSERT_EQ(AbsolutePath("sub\\a.txt", out), 1);
  EXPECT_EQ(fs::path(out), fs::canonical(dir_) / "sub" / "a.txt");
  EXPECT_EQ(AbsolutePath(std::string(300, 'x').c_str(), out), 0);
  EXPECT_STREQ(out, "");
}

TEST_F(PathsOnDisk, FreeTempPathNeverNamesAnExistingFile) {
  std::string dest = Path("out.zip");
  char first[kPathSize];
  ASSERT_EQ(MakeFreeTempPath(dest.c_str(), "exe", first), 1);
  char name[] = "ZIPXXXXX";
  MakeTempName(name);
  EXPECT_EQ(std::string(first), (dir_ / name).string() + ".exe");

  // Occupying the first name forces the second call to move on to another.
  testing_support::WriteFile(first, "taken");
  char second[kPathSize];
  ASSERT_EQ(MakeFreeTempPath(dest.c_str(), "exe", second), 1);
  EXPECT_STRNE(first, second);
  // Only a name is chosen; no file is made for it.
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(testing_support::ReadFile(first), "taken");
}

// The destination itself has 1 + 250 + 8 = 259 characters and fits; the temporary name beside it
// needs 264.
TEST_F(PathsOnDisk, FreeTempPathRefusesAPathThatDoesNotFit) {
  std::string dest = "/" + std::string(250, 'd') + "/out.zip";
  char out[kPathSize];
  EXPECT_EQ(MakeFreeTempPath(dest.c_str(), "zip", out), 0);
}

TEST_F(PathsOnDisk, ChangeDirAndRemoveFile) {
  testing_support::WriteFile(dir_ / "gone.txt", "x");
  EXPECT_EQ(ChangeDir(dir_.string().c_str()), 1);
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_));
  // The relative name is found only because ChangeDir took effect; a second removal gives 0.
  EXPECT_EQ(RemoveFile("gone.txt"), 1);
  EXPECT_FALSE(fs::exists(dir_ / "gone.txt"));
  EXPECT_EQ(ChangeDir(Path("missing").c_str()), 0);
  EXPECT_EQ(RemoveFile("gone.txt"), 0);
}

}  // namespace
