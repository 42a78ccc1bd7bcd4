// End to end with a stand-in archive library beside the library: the names
// the long build's request carries, and what a failed archive step shows.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "e2e/builds_fixture.h"

namespace {

using namespace testing_support;

using Boxes = std::vector<std::pair<std::string, std::string>>;  // caption, text

class Standin : public Builds {
 protected:
  fs::path PackFile(const char*) override { return TRALVO_STANDIN_PACK; }
  void SetUp() override {
    Builds::SetUp();
    fs::create_directories(dir_ / "out");
    WriteFile(dir_ / "have.txt", "h");
  }
  void Do(const std::string& what) { WriteFile(dir_ / "out" / "standin.txt", what); }
  // What the stand-in was asked, one "archive ..." or "name ..." line each.
  std::vector<std::string> Log() {
    std::vector<std::string> lines;
    std::string text = ReadFile(dir_ / "out" / "standin.log");
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    fs::remove(dir_ / "out" / "standin.log");
    return lines;
  }
  std::string Tree(const std::string& src) {
    return Ini("[MailPack]\nSrcDir=" + src + "\nDestDir=" + Path("out/trip.exe") + "\n");
  }
  std::string ListOfOne() {
    return Ini("[MailPack]\nDestDir=" + Path("out/trip.exe") +
               "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n");
  }
};

// In tree mode the only name is "*.*", whatever the folder holds: an empty
// folder is asked for in the same words.
TEST_F(Standin, Exe32TreeRequestNamesOnlyStarDotStar) {
  fs::create_directories(dir_ / "empty");
  WriteFile(dir_ / "full" / "a.txt", "alpha");
  for (const char* src : {"empty", "full"}) {
    SCOPED_TRACE(src);
    Do("make");
    BoxRecorder boxes;
    ASSERT_EQ(MakeExe32(Tree(Path(src))), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].compare(0, 8, "archive "), 0);
    EXPECT_EQ(log[1], "name *.*");
  }
}

// A job that fails, or that reports success but leaves no archive, gives
// the payload's "Could not open file" box naming the temporary archive and
// the result 0; the earlier package and the folder stay as they were.
TEST_F(Standin, Exe32ArchiveStepWithoutAnArchiveShowsItsBoxAndFails) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "out" / "trip.exe", "earlier package");
  for (const char* what : {"fail", "none"}) {
    for (bool tree : {true, false}) {
      SCOPED_TRACE(std::string(what) + (tree ? ", tree" : ", list"));
      Do(what);
      const std::string ini = tree ? Tree(Path("src")) : ListOfOne();
      const std::vector<std::string> before = Listing(dir_ / "out");
      BoxRecorder boxes;
      EXPECT_EQ(MakeExe32(ini), 0);
      std::vector<std::string> log = Log();
      ASSERT_FALSE(log.empty());
      const std::string archive = log[0].substr(8);
      EXPECT_TRUE(IsScratchName(archive)) << archive;
      EXPECT_EQ(fs::path(archive).extension(), ".zip");
      EXPECT_EQ(fs::path(archive).parent_path(), dir_ / "out");
      EXPECT_EQ(boxes.boxes, (Boxes{{"Could not open file", archive}}));
      EXPECT_EQ(ReadFile(dir_ / "out" / "trip.exe"), "earlier package");
      EXPECT_EQ(Listing(dir_ / "out"), before);
      EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
    }
  }
}

// The short build's result was decided before its archive step: with a
// stand-in that makes the archive, the request names the package by its
// absolute path and nothing else.
TEST_F(Standin, ExeRequestNamesTheTemporaryPackageAlone) {
  Do("make");
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("out/mail.zip") +
                        "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n")),
            1);
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "archive " + Path("out/mail.zip"));
  const std::string name = log[1].substr(5);
  EXPECT_TRUE(IsScratchName(name)) << name;
  EXPECT_EQ(fs::path(name).extension(), ".exe");
  EXPECT_FALSE(fs::exists(name));
}

}  // namespace
