// The alias cache of the POSIX body: resolution stays right when folders
// change above, beside or below a path, with the folders watched and with
// only their stamps to go by (and the same in the companions' build, which
// lists afresh: platform_companion_tests).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat_test::List;
using plat_test::ReadAll;
using plat_test::Short;
using testing_support::Scratch;
using testing_support::WriteFile;

int NoWatch(intptr_t, const char*, uint32_t) { return -1; }

// Each test runs with folders watched (the system tells of every change) and
// unwatched (each folder's stamp is checked on every use), on relative paths
// (inside the scratch folder) and absolute ones.
struct Mode {
  bool watched;
  bool relative;
};

class Aliases : public Scratch, public testing::WithParamInterface<Mode> {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    if (!GetParam().watched) plat::Sys().watchFolder = NoWatch;
    ASSERT_TRUE(plat::SetCwd(dir_.c_str()));
  }
  void TearDown() override {
    plat::Sys() = plat::DefaultSys();
    Scratch::TearDown();
  }
  // p as the test's mode names it.
  std::string At(const std::string& p) { return GetParam().relative ? p : Path(p); }
  // The short form of At(p), without the part that names the scratch folder.
  std::string ShortAt(const std::string& p) {
    std::string s = Short(At(p));
    if (GetParam().relative || s == "<none>") return s;
    const std::string prefix = Short(dir_.string()) + "/";
    return s.compare(0, prefix.size(), prefix) == 0 ? s.substr(prefix.size()) : "<outside>";
  }
};

TEST_P(Aliases, ANewcomerAboveTakesTheAliasOfAFolderOnThePath) {
  WriteFile(dir_ / "Long Folder Name" / "Inner Folder Name" / "file.txt", "deep");
  EXPECT_EQ(ShortAt("Long Folder Name/Inner Folder Name/file.txt"), "LONGFO~1/INNERF~1/file.txt");
  EXPECT_EQ(ReadAll(At("LONGFO~1/INNERF~1/file.txt")), "deep");

  // "Long Folder 0" sorts first and takes ~1 from the folder on the path.
  fs::create_directory(dir_ / "Long Folder 0");
  EXPECT_EQ(ShortAt("Long Folder Name/Inner Folder Name/file.txt"), "LONGFO~2/INNERF~1/file.txt");
  EXPECT_EQ(ReadAll(At("LONGFO~2/INNERF~1/file.txt")), "deep");
  EXPECT_EQ(ReadAll(At("LONGFO~1/INNERF~1/file.txt")), "<unreadable>");
  EXPECT_EQ(List(At("LONGFO~1/*")), (std::vector<std::string>{".", ".."}));

  fs::remove(dir_ / "Long Folder 0");
  EXPECT_EQ(ReadAll(At("LONGFO~1/INNERF~1/file.txt")), "deep");
  EXPECT_EQ(ShortAt("Long Folder Name/Inner Folder Name/file.txt"), "LONGFO~1/INNERF~1/file.txt");
}

// The files of one folder are named one after another; a newcomer between
// two of them moves the aliases of the next.
TEST_P(Aliases, ANewcomerBesideTakesTheAliasOfTheNextFile) {
  WriteFile(dir_ / "Long Folder Name" / "Long File B.txt", "b");
  WriteFile(dir_ / "Long Folder Name" / "Long File C.txt", "c");
  EXPECT_EQ(ShortAt("Long Folder Name/Long File B.txt"), "LONGFO~1/LONGFI~1.TXT");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~1.TXT")), "b");
  EXPECT_EQ(ShortAt("Long Folder Name/Long File C.txt"), "LONGFO~1/LONGFI~2.TXT");

  WriteFile(dir_ / "Long Folder Name" / "Long File A.txt", "a");
  EXPECT_EQ(ShortAt("Long Folder Name/Long File C.txt"), "LONGFO~1/LONGFI~3.TXT");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~1.TXT")), "a");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~2.TXT")), "b");
  fs::remove(dir_ / "Long Folder Name" / "Long File B.txt");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~2.TXT")), "c");
  EXPECT_EQ(ShortAt("Long Folder Name/Long File B.txt"), "<none>");
}

// A folder named with its separator after a file of the same folder, as a
// walk names a subfolder after the files beside it.
TEST_P(Aliases, AFolderWithItsSeparatorAfterAFileBesideIt) {
  WriteFile(dir_ / "Long Folder Name" / "Long File.txt", "f");
  fs::create_directories(dir_ / "Long Folder Name" / "Long Sub Folder");
  EXPECT_EQ(ShortAt("Long Folder Name/Long File.txt"), "LONGFO~1/LONGFI~1.TXT");
  EXPECT_EQ(ShortAt("Long Folder Name/Long Sub Folder/"), "LONGFO~1/LONGSU~1/");
  EXPECT_EQ(ShortAt("Long Folder Name/Long File.txt/"), "<none>");  // not a folder
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~1.TXT")), "f");
  EXPECT_EQ(plat::PathAttributes(At("LONGFO~1/LONGSU~1/").c_str()), uint32_t{plat::kAttrDirectory});
  EXPECT_EQ(List(At("LONGFO~1/LONGSU~1/*")), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(List(At("LONGFO~1/LONGSU~1/*")), (std::vector<std::string>{".", ".."}));
  WriteFile(dir_ / "Long Folder Name" / "Long Sub Folder" / "new.txt", "n");
  EXPECT_EQ(List(At("LONGFO~1/LONGSU~1/*")), (std::vector<std::string>{".", "..", "new.txt"}));
}

TEST_P(Aliases, AFolderOnThePathRenamedAndAnotherPutInItsPlace) {
  WriteFile(dir_ / "Long Folder Name" / "Long File Name.txt", "old");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~1.TXT")), "old");
  EXPECT_EQ(List(At("LONGFO~1/*.txt")), (std::vector<std::string>{"Long File Name.txt"}));

  fs::rename(dir_ / "Long Folder Name", dir_ / "elsewhere");
  WriteFile(dir_ / "Long Folder Name" / "Long File Name.txt", "new");
  WriteFile(dir_ / "Long Folder Name" / "Long File 0.txt", "newcomer");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~1.TXT")), "newcomer");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGFI~2.TXT")), "new");
  EXPECT_EQ(ReadAll(At("elsewhere/LONGFI~1.TXT")), "old");
  EXPECT_EQ(List(At("LONGFO~1/*.txt")),
            (std::vector<std::string>{"Long File 0.txt", "Long File Name.txt"}));
}

TEST_P(Aliases, AFolderOnThePathReplacedByALink) {
  WriteFile(dir_ / "Long Folder Name" / "file.txt", "real");
  WriteFile(dir_ / "Target Folder" / "file.txt", "linked");
  EXPECT_EQ(ReadAll(At("LONGFO~1/file.txt")), "real");

  fs::remove_all(dir_ / "Long Folder Name");
  fs::create_directory_symlink("Target Folder", dir_ / "Long Folder Name");
  EXPECT_EQ(ReadAll(At("LONGFO~1/file.txt")), "linked");
  EXPECT_EQ(plat::PathAttributes(At("LONGFO~1").c_str()),
            uint32_t{plat::kAttrDirectory | plat::kAttrReparsePoint});

  // Through the link: a change in the target shows.
  WriteFile(dir_ / "Target Folder" / "Long Name Below.txt", "below");
  EXPECT_EQ(ReadAll(At("LONGFO~1/LONGNA~1.TXT")), "below");
  EXPECT_EQ(ShortAt("Long Folder Name/Long Name Below.txt"), "LONGFO~1/LONGNA~1.TXT");
  // The link retargeted.
  WriteFile(dir_ / "Other Target" / "file.txt", "other");
  fs::remove(dir_ / "Long Folder Name");
  fs::create_directory_symlink("Other Target", dir_ / "Long Folder Name");
  EXPECT_EQ(ReadAll(At("LONGFO~1/file.txt")), "other");
}

TEST_P(Aliases, ChangesMadeThroughTheLayerShowAtOnce) {
  ASSERT_TRUE(plat::CreateFolder(At("Long Folder Name").c_str()));
  plat::FileHandle h = plat::CreateNew(At("LONGFO~1/Long File Name.txt").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  plat::CloseFile(h);
  EXPECT_EQ(ShortAt("Long Folder Name/Long File Name.txt"), "LONGFO~1/LONGFI~1.TXT");
  ASSERT_TRUE(plat::MovePath(At("LONGFO~1/LONGFI~1.TXT").c_str(),
                             At("LONGFO~1/Long File Renamed.txt").c_str()));
  EXPECT_EQ(List(At("LONGFO~1/*")),
            (std::vector<std::string>{".", "..", "Long File Renamed.txt"}));
  EXPECT_TRUE(plat::DeletePath(At("LONGFO~1/LONGFI~1.TXT").c_str()));
  EXPECT_TRUE(plat::RemoveFolder(At("LONGFO~1").c_str()));
  EXPECT_FALSE(fs::exists(dir_ / "Long Folder Name"));
  EXPECT_EQ(ShortAt("Long Folder Name"), "<none>");
}

TEST_P(Aliases, TheCurrentFolderMovedAway) {
  WriteFile(dir_ / "Long Folder Name" / "Long File Name.txt", "here");
  ASSERT_TRUE(plat::SetCwd(Path("LONGFO~1").c_str()));
  EXPECT_EQ(ReadAll("LONGFI~1.TXT"), "here");
  fs::rename(dir_ / "Long Folder Name", dir_ / "Moved Folder Name");
  // Relative names still mean the folder that is current.
  EXPECT_EQ(ReadAll("LONGFI~1.TXT"), "here");
  WriteFile(dir_ / "Moved Folder Name" / "Long File 0.txt", "newcomer");
  EXPECT_EQ(ReadAll("LONGFI~1.TXT"), "newcomer");
  EXPECT_EQ(ReadAll(Path("MOVEDF~1/LONGFI~2.TXT")), "here");
}

INSTANTIATE_TEST_SUITE_P(Modes, Aliases,
                         testing::Values(Mode{true, true}, Mode{true, false}, Mode{false, true},
                                         Mode{false, false}),
                         [](const testing::TestParamInfo<Mode>& p) {
                           return std::string(p.param.watched ? "Watched" : "Stamped") +
                                  (p.param.relative ? "Relative" : "Absolute");
                         });

}  // namespace
