// Extracting a ZIP payload in this process (the body of "unpack.dll"):
// damage refused before writing, renamed names, the later of two entries,
// times of files and folders.
#include "unzip.h"

#include <gtest/gtest.h>

#include <map>

#include "support/scratch.h"
#include "viewer/hostile.h"
#include "zipformat.h"
#include "zipread.h"

namespace {

using namespace hostile;
using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Every file below root with its bytes; folders with a trailing '/'.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> t;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    t[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ReadFile(e.path());
  }
  return t;
}

struct Notices {
  std::vector<std::string> lines;
  uint64_t lastDone = 0, lastTotal = 0;
  ExtractCalls calls{[](const char* line, void* c) { static_cast<Notices*>(c)->lines.push_back(line); },
                     [](uint64_t done, uint64_t total, void* c) {
                       static_cast<Notices*>(c)->lastDone = done;
                       static_cast<Notices*>(c)->lastTotal = total;
                     },
                     this,
                     [](const char* path, int done, void* c) {
                       static_cast<Notices*>(c)->writing.push_back((done ? "done " : "start ") + std::string(path));
                     }};
  std::vector<std::string> writing;
};

class Unzip : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    fs::create_directories(dir_ / "target");
  }
  // Unpacks zip (written into a bigger file, as a package holds it) into target/.
  bool Unpack(const std::string& zip, bool force = false) {
    WriteFile(dir_ / "p.bin", "HEAD" + zip + "TAIL");
    totals_ = ExtractTotals{};
    why_.clear();
    return viewer::UnpackZip(Path("p.bin").c_str(), 4, zip.size(), Path("target"), force, &notices_.calls,
                             &totals_, &why_);
  }
  std::map<std::string, std::string> Target() { return Tree(dir_ / "target"); }

  Notices notices_;
  ExtractTotals totals_{};
  std::string why_;
};

TEST_F(Unzip, WritesFilesAndFoldersAndCountsThem) {
  ASSERT_TRUE(Unpack(Zip({Stored("a.txt", "alpha"), Stored("sub/", ""), Deflated("sub/b.txt", std::string(5000, 'b')),
                          Stored("empty/", "")})))
      << why_;
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{
                          {"a.txt", "alpha"}, {"sub/", ""}, {"sub/b.txt", std::string(5000, 'b')}, {"empty/", ""}}));
  EXPECT_EQ(totals_.files, 2u);
  EXPECT_EQ(totals_.folders, 2u);
  EXPECT_EQ(totals_.bytes, 5005u);
  EXPECT_EQ(notices_.lastDone, 5005u);
  EXPECT_EQ(notices_.lastTotal, 5005u);
  // Each file is announced while it is written, so that an interrupt can remove it.
  const std::string t = Path("target");
  EXPECT_EQ(notices_.writing, (std::vector<std::string>{"start " + t + "/a.txt", "done " + t + "/a.txt",
                                                         "start " + t + "/sub/b.txt", "done " + t + "/sub/b.txt"}));
}

TEST_F(Unzip, RefusesDamageBeforeWritingAndSaysWhy) {
  Entry shared = Deflated("b.bin", std::string(100000, 0));
  shared.sharesPrevious = true;
  Entry method = Stored("odd.bin", "data");
  method.method = 12;
  const struct {
    const char* what;
    std::string zip;
    std::string reason;
  } cases[] = {
      {"entries sharing one stream", Zip({Deflated("a.bin", std::string(100000, 0)), shared}),
       "damaged archive: entries 'a.bin' and 'b.bin' overlap"},
      {"an unknown method", Zip({Stored("first.txt", "1"), method}), "entry 'odd.bin': unsupported method 12"},
      {"traversal", Zip({Stored("ok.txt", "1"), Stored("a/../../escaped.txt", "x")}),
       "unsafe name 'a/../../escaped.txt': '.' or '..' component"},
      {"a dot-dot lookalike", Zip({Stored("ok.txt", "1"), Stored(". ./escaped.txt", "x")}),
       "unsafe name '. ./escaped.txt': '.' or '..' component"},
      {"an absolute name", Zip({Stored("/tmp/escaped.txt", "x")}), "unsafe name '/tmp/escaped.txt': absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "target");
    fs::create_directories(dir_ / "target");
    EXPECT_FALSE(Unpack(c.zip));
    EXPECT_EQ(why_, c.reason);
    // A refused name or layout writes nothing; a bad stream leaves no file of its own.
    auto t = Target();
    EXPECT_EQ(t.count("long.bin") + t.count("escaped.txt") + t.count("b.bin"), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
  }
}

TEST_F(Unzip, ADamagedEntryIsLeftOutAndNamedAndTheRestExtracted) {
  Entry longer = Deflated("sub/long.bin", std::string(70000, 'x'));
  longer.size = 1000;  // inflates past what it declares
  Entry badCrc = Stored("crc.txt", "not what was stored");
  badCrc.crc ^= 1;
  EXPECT_FALSE(Unpack(Zip({Stored("first.txt", "1"), longer, badCrc, Stored("sub/last.txt", "22")})));
  EXPECT_EQ(why_, "2 files damaged, not extracted");
  EXPECT_EQ(notices_.lines, (std::vector<std::string>{
                                "damaged: sub/long.bin: entry 'sub/long.bin': data longer than its declared size",
                                "damaged: crc.txt: entry 'crc.txt': CRC mismatch"}));
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"first.txt", "1"}, {"sub/", ""}, {"sub/last.txt", "22"}}));
  // The totals count what was written, the damaged files apart.
  EXPECT_EQ(totals_.files, 2u);
  EXPECT_EQ(totals_.bytes, 3u);
  EXPECT_EQ(totals_.damaged, 2u);
}

TEST_F(Unzip, NamesTheFileSystemCannotHoldAreExtractedRenamedAndReported) {
  const std::string colon = "Shot 12:30:00.png", newline = "two\nlines.txt";
  ASSERT_TRUE(Unpack(Zip({Stored(colon, "png"), Stored(newline, "text"), Stored("plain.txt", "p")}))) << why_;
  std::string colonPath, newlinePath;
  ASSERT_TRUE(pack::EntryPath(colon, pack::HostNameRules(), &colonPath, nullptr, nullptr));
  ASSERT_TRUE(pack::EntryPath(newline, pack::HostNameRules(), &newlinePath, nullptr, nullptr));
  EXPECT_EQ(newlinePath, "two_lines.txt");
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{
                          {colonPath, "png"}, {"two_lines.txt", "text"}, {"plain.txt", "p"}}));
  EXPECT_EQ(totals_.renamed, colonPath == colon ? 1u : 2u);
  EXPECT_NE(std::find(notices_.lines.begin(), notices_.lines.end(),
                      "extracted 'two\nlines.txt' as 'two_lines.txt'"),
            notices_.lines.end());
}

TEST_F(Unzip, TheLaterOfTwoSameNamedEntriesWins) {
  ASSERT_TRUE(Unpack(Zip({Stored("a.txt", "old"), Stored("b.txt", "b"), Stored("a.txt", "new")}))) << why_;
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"a.txt", "new"}, {"b.txt", "b"}}));
  EXPECT_EQ(notices_.lines, std::vector<std::string>{"left out 'a.txt': a later entry has the same name"});
}

TEST_F(Unzip, ExistingFilesAreKeptUnlessForcedAndNothingIsWrittenBeforeTheRefusal) {
  WriteFile(dir_ / "target" / "b.txt", "mine");
  const std::string zip = Zip({Stored("a.txt", "a"), Stored("b.txt", "b")});
  EXPECT_FALSE(Unpack(zip));
  EXPECT_EQ(why_, "refusing to overwrite " + Path("target") + "/b.txt (use --force); nothing was written");
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"b.txt", "mine"}}));
  ASSERT_TRUE(Unpack(zip, true)) << why_;
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "b"}}));
}

TEST_F(Unzip, AForcedReplacementThatFailsKeepsTheFileThatWasThere) {
  WriteFile(dir_ / "target" / "b.txt", "mine");
  Entry bad = Stored("b.txt", "theirs");
  bad.crc ^= 1;
  EXPECT_FALSE(Unpack(Zip({Stored("a.txt", "a"), bad}), true));
  EXPECT_EQ(why_, "1 file damaged, not extracted");
  EXPECT_EQ(notices_.lines, std::vector<std::string>{"damaged: b.txt: entry 'b.txt': CRC mismatch"});
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "mine"}}));
  // The new file was written beside the old one, and announced under that name.
  EXPECT_EQ(notices_.writing.size(), 4u);
  EXPECT_NE(notices_.writing[2].find("/.b.txt.part"), std::string::npos) << notices_.writing[2];
  EXPECT_TRUE(Unpack(Zip({Stored("b.txt", "theirs")}), true)) << why_;
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "theirs"}}));
}

TEST_F(Unzip, FileAndFolderTimesAreRestoredFoldersAfterTheirContents) {
  Entry folder = Stored("sub/", "");
  folder.dosDate = static_cast<uint16_t>((2001 - 1980) << 9 | 2 << 5 | 3);  // 3 Feb 2001
  folder.dosTime = static_cast<uint16_t>(10 << 11 | 20 << 5 | 15);            // 10:20:30
  Entry file = Stored("sub/deeper/a.txt", "a");
  file.dosDate = static_cast<uint16_t>((2010 - 1980) << 9 | 6 << 5 | 7);
  Entry deeper = Stored("sub/deeper/", "");
  deeper.dosDate = static_cast<uint16_t>((1999 - 1980) << 9 | 12 << 5 | 31);
  ASSERT_TRUE(Unpack(Zip({folder, deeper, file}))) << why_;
  const struct {
    const char* path;
    const Entry* entry;
  } cases[] = {{"sub", &folder}, {"sub/deeper", &deeper}, {"sub/deeper/a.txt", &file}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int64_t t = 0;
    ASSERT_TRUE(plat::PathModTime((dir_ / "target" / c.path).string().c_str(), &t));
    EXPECT_EQ(t, pack::zipfmt::UnixFromDos(c.entry->dosDate, c.entry->dosTime));
  }
}

}  // namespace
