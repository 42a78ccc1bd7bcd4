// The configuration reader and the entry points' nothing-to-do results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Tralvo32.h"
#include "frame/frame.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

// Checks how ReadPackageConfig turns an ini text into an outcome, into SrcDir and DestDir and into
// a PackageConfig, and what the two entry points leave behind when they do no work or fail. A test
// writes config.ini into its scratch folder with Ini, reads it through Read in a chosen name mode,
// and looks at the outcome before the values. LongNameMode, SrcDir, DestDir and ModuleDir live
// outside the fixture, so what one call leaves in them is visible to the next, and a test that
// changes one must put it back.
class Config : public Scratch {
 protected:
  // Read resets the mode itself; this also covers the tests that call MakeEXE and MakeEXE32
  // directly, so that no mode leaks into the next test.
  void TearDown() override {
    LongNameMode = 0;
    Scratch::TearDown();
  }
  // The path is the same on each call, so within a loop a read sees the text written last.
  std::string Ini(const std::string& text) {
    std::string p = Path("config.ini");
    WriteFile(p, text);
    return p;
  }
  // The mode is a global and not an argument of ReadPackageConfig, so it is set just before the
  // call and put back to 0 before any assertion can end the test.
  ConfigOutcome Read(const std::string& ini, int longNames) {
    LongNameMode = longNames;
    ConfigOutcome o = ReadPackageConfig(ini.c_str(), &config_);
    LongNameMode = 0;
    return o;
  }
  PackageConfig config_;
};

// Work needs either a SrcDir, which selects tree mode, or a list count above zero. With both, as
// in the first case, SrcDir wins and treeMode is 1 despite the count of 3. A DestDir alone is not
// work.
TEST_F(Config, TheWorkDecisions) {
  const struct {
    const char* name;
    std::string text;
    ConfigOutcome outcome;
    int treeMode;
  } cases[] = {
      {"tree, list ignored", "[MailPack]\nSrcDir=C:\\Data\n[Source Files]\nSource Files=3\n",
       kConfigWork, 1},
      {"list", "[Source Files]\nSource Files=2\nfile1=a\n", kConfigWork, 0},
      {"negative count", "[Source Files]\nSource Files=-2\n", kConfigNothing, 0},
      {"zero count", "[MailPack]\nDestDir=x.exe\n", kConfigNothing, 0},
      {"empty file", "", kConfigNothing, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(Ini(c.text), 1), c.outcome);
    // treeMode is compared only when there is work; the 0 in the other rows is a filler.
    if (c.outcome == kConfigWork) {
      EXPECT_EQ(config_.treeMode, c.treeMode);
    }
  }
}

TEST_F(Config, MissingFileGivesNothingToDo) {
  EXPECT_EQ(Read(Path("absent.ini"), 0), kConfigNothing);
  EXPECT_EQ(Read(Path("absent.ini"), 1), kConfigNothing);
}

TEST_F(Config, SrcDirGetsOneTrailingBackslashInLongNameMode) {
  const struct {
    const char* value;
    const char* expected;
  } cases[] = {{"C:\\Data", "C:\\Data\\"}, {"C:\\Data\\", "C:\\Data\\"}, {"C:/Data/", "C:/Data/\\"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ASSERT_EQ(Read(Ini(std::string("[MailPack]\nSrcDir=") + c.value + "\nDestDir=D:\\Out\\t.exe\n"), 1),
              kConfigWork);
    EXPECT_STREQ(SrcDir, c.expected);
    EXPECT_STREQ(DestDir, "D:\\Out\\t.exe");
  }
}

TEST_F(Config, ShortNameModeUsesTheShortFormOfSrcDir) {
  fs::create_directories(dir_ / "Long Source Folder");
  std::string src = Path("Long Source Folder");
  ASSERT_EQ(Read(Ini("[MailPack]\nSrcDir=" + src + "\n"), 0), kConfigWork);
  char shortForm[kPathSize];
  ASSERT_GT(plat::ShortPath(src.c_str(), shortForm, kPathSize), 0u);
  EXPECT_EQ(std::string(SrcDir), std::string(shortForm) + "\\");
  // Guards against a short form that is merely the long name again, which would satisfy the
  // comparison above.
  EXPECT_EQ(std::string(SrcDir).find("Long Source"), std::string::npos);
}

TEST_F(Config, NoShortFormIsRefusedNamingSrcDirNotAnEarlierValue) {
  fs::create_directories(dir_ / "real");
  // This first read fills SrcDir with a real folder, so a value left over from it would show in
  // the reads below.
  ASSERT_EQ(Read(Ini("[MailPack]\nSrcDir=" + Path("real") + "\n"), 0), kConfigWork);
  ASSERT_STRNE(SrcDir, "");
  // The folder is missing now: no short form, so the short build cannot run,
  // whatever the list says; SrcDir holds the value as read for its message.
  for (const char* list : {"", "[Source Files]\nSource Files=1\n"}) {
    SCOPED_TRACE(list);
    EXPECT_EQ(Read(Ini("[MailPack]\nSrcDir=" + Path("missing") + "\n" + list), 0), kConfigNoSrcDir);
    EXPECT_EQ(std::string(SrcDir), Path("missing"));
  }
  // Long-name mode takes it as read; the build finds out.
  EXPECT_EQ(Read(Ini("[MailPack]\nSrcDir=" + Path("missing") + "\n"), 1), kConfigWork);
}

// A missing key gives an empty string, and an overlong one is cut without refusing the
// configuration: 300 characters become 259, which leaves room for the NUL in 260 bytes. Paths are
// treated differently, as the next test shows.
TEST_F(Config, CmdLineIsReadOnlyWithWorkAndCutTo259) {
  ASSERT_EQ(Read(Ini("[Source Files]\nSource Files=1\n"), 1), kConfigWork);
  EXPECT_STREQ(config_.CmdLine, "");
  std::string longCmd(300, 'c');
  ASSERT_EQ(Read(Ini("[MailPack]\nCmdLine=" + longCmd + "\n[Source Files]\nSource Files=1\n"), 1),
            kConfigWork);
  EXPECT_EQ(std::string(config_.CmdLine), std::string(259, 'c'));
}

// A SrcDir of 259 characters would fit alone, but its added backslash makes 260 and the NUL 261. A
// cut path would name another file, so the read is refused.
TEST_F(Config, PathsThatDoNotFitAreRefused) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"SrcDir of 259 needs its backslash", "[MailPack]\nSrcDir=" + std::string(259, 's') + "\n"},
      {"SrcDir over 259", "[MailPack]\nSrcDir=" + std::string(300, 's') + "\n"},
      {"DestDir over 259",
       "[MailPack]\nDestDir=" + std::string(260, 'd') + "\n[Source Files]\nSource Files=1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(Ini(c.text), 1), kConfigRefused);
  }
  // The path of the ini file itself is under the same limit.
  EXPECT_EQ(Read(std::string(260, 'i'), 1), kConfigRefused);
}

// Entry 2 has no key and still gives 1 with an empty string; the 270 characters of entry 3 give 0.
// A caller has to tell an empty entry from a failed one.
TEST_F(Config, ListEntriesAreReadByIndex) {
  ASSERT_EQ(Read(Ini("[Source Files]\nSource Files=2\nfile1=C:\\A\\photo.jpg\nfile3=" +
                     std::string(270, 'x') + "\n"),
                 1),
            kConfigWork);
  char entry[kPathSize];
  EXPECT_EQ(ReadListEntry(&config_, 1, entry), 1);
  EXPECT_STREQ(entry, "C:\\A\\photo.jpg");
  EXPECT_EQ(ReadListEntry(&config_, 2, entry), 1);
  EXPECT_STREQ(entry, "");
  EXPECT_EQ(ReadListEntry(&config_, 3, entry), 0);
}

// Null and empty mean the same. The expected outcome relies on no Tibrel.ini with work in it lying
// beside the test program.
TEST_F(Config, NullOrEmptyIniPathReadsTheDefaultBesideTheModule) {
  ASSERT_STRNE(ModuleDir, "");
  for (char* arg : {static_cast<char*>(nullptr), const_cast<char*>("")}) {
    EXPECT_EQ(ReadPackageConfig(arg, &config_), kConfigNothing);
    EXPECT_EQ(std::string(config_.iniPath), std::string(ModuleDir) + "Tibrel.ini");
  }
}

TEST_F(Config, ModuleDirIsTheFolderOfThisProgram) {
  char self[kPathSize];
  // The address of a function linked into this program tells ModulePath which module is meant.
  ASSERT_GT(plat::ModulePath(reinterpret_cast<const void*>(&LibraryAttach), self, kPathSize), 0u);
  // ModuleDir ends in a separator; the added x stands in as a file name, so that parent_path
  // removes just that.
  EXPECT_EQ(fs::path(std::string(ModuleDir) + "x").parent_path(), fs::path(self).parent_path());
  EXPECT_TRUE(plat::IsSeparator(ModuleDir[std::string(ModuleDir).size() - 1]));
}

// The two entry points report the same missing configuration differently: MakeEXE gives 0,
// MakeEXE32 gives 1. Running inside the empty scratch folder makes any stray file show up.
TEST_F(Config, NothingConfiguredResultsAndStateRestored) {
  std::string ini = Path("absent.ini");
  fs::current_path(dir_);
  EXPECT_EQ(MakeEXE(const_cast<char*>(ini.c_str())), 0);
  EXPECT_EQ(MakeEXE32(const_cast<char*>(ini.c_str()), 0, 0), 1);
  EXPECT_EQ(LongNameMode, 0);
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_));
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(Config, MakeEXE32RestoresTheDirectoryItsBuildChanged) {
  // A tree build that gets as far as changing into SrcDir, then fails: the
  // companions come from a scratch ModuleDir.
  char savedModuleDir[kPathSize];
  // The whole buffer is saved and later restored before the assertions, since other tests in this
  // process compare against the real ModuleDir.
  std::memcpy(savedModuleDir, ModuleDir, kPathSize);
  fs::create_directories(dir_ / "mod");
  fs::create_directories(dir_ / "src");
  WriteFile(dir_ / "mod" / "expvw32.exe", "stub");
  WriteFile(dir_ / "mod" / "unpack.dll", "support");
  std::strcpy(ModuleDir, (Path("mod") + "/").c_str());
  std::string ini = Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("out.exe") +
                        "\n");
  // Starts in a folder other than SrcDir, so that a directory left unrestored can be told from a
  // restored one.
  fs::current_path(dir_ / "mod");
  int result = MakeEXE32(const_cast<char*>(ini.c_str()), 0, 0);
  std::memcpy(ModuleDir, savedModuleDir, kPathSize);
  (void)result;
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "mod"));
  EXPECT_EQ(LongNameMode, 0);
}

}  // namespace
