// The listing before a build: what it counts, what it leaves out, and the
// warnings every host can show. Warnings about names, FIFOs and link loops
// need a POSIX file system: mailpack_posix_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_os.h"
#include "platform.h"
#include "report.h"
#include "source_scan.h"
#include "support/scratch.h"

namespace {

using namespace mailpack;
using namespace testing_support;

class SourceScanTest : public Scratch {
 protected:
  // A path below the scratch folder as mailpack shows it.
  std::string Shown(const std::string& rel) { return NativePath(Path(rel)); }
};

TEST_F(SourceScanTest, CountsTheTreeWithoutTheOutput) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "sub" / "b.txt", "bb");
  WriteFile(dir_ / "src" / "trip.exe", "the previous package");
  fs::create_directories(dir_ / "src" / "empty");
  Job job;
  job.srcDir = Path("src");
  job.destDir = Path("src/trip.exe");
  SourceScan scan = ScanSources(job, false);
  EXPECT_EQ(scan.files, 2u);
  EXPECT_EQ(scan.folders, 2u);
  EXPECT_EQ(scan.bytes, 7u);
  // "a.txt", "sub/b.txt", and "empty/", "sub/" with their separators.
  EXPECT_EQ(scan.nameBytes, 5u + 9 + 6 + 4);
  EXPECT_TRUE(scan.warnings.empty()) << scan.warnings[0];
}

// A folder that cannot be listed would fail the long build and be left out
// of the short one in silence: the build is stopped before it, naming it.
TEST_F(SourceScanTest, AFolderThatCannotBeListedStopsTheBuild) {
  if (!plat::DefaultSys().openFolder) GTEST_SKIP() << "this platform lists folders without the fault table";
  WriteFile(dir_ / "src" / "locked" / "inside.txt", "hidden");
  WriteFile(dir_ / "src" / "open" / "seen.txt", "seen");
  fs::create_directories(dir_ / "src" / "empty");
  const plat::SysTable saved = plat::Sys();
  // The folder's listing fails as listing a file does.
  plat::Sys().openFolder = [](const char* path) -> void* {
    std::string p(path);
    while (!p.empty() && p.back() == '/') p.pop_back();
    if (p.size() >= 6 && p.compare(p.size() - 6, 6, "locked") == 0)
      return plat::DefaultSys().openFolder((p + "/inside.txt").c_str());
    return plat::DefaultSys().openFolder(path);
  };
  Job job;
  job.srcDir = Path("src");
  job.destDir = Path("out.exe");
  for (bool shortBuild : {false, true}) {
    SCOPED_TRACE(shortBuild);
    SourceScan scan = ScanSources(job, shortBuild);
    EXPECT_EQ(scan.stop.substr(0, Shown("src/locked").size() + 2), Shown("src/locked") + ": ");
    EXPECT_NE(scan.stop.find("the folder cannot be listed"), std::string::npos) << scan.stop;
    EXPECT_TRUE(scan.warnings.empty()) << scan.warnings[0];
  }
  plat::Sys() = saved;
  // An empty folder, and one that lists, stop nothing.
  EXPECT_EQ(ScanSources(job, true).stop, "");
}

TEST_F(SourceScanTest, ListedFilesThatShareAName) {
  WriteFile(dir_ / "a" / "photo.jpg", "1");
  WriteFile(dir_ / "b" / "photo.jpg", "22");
  WriteFile(dir_ / "c" / "photo.jpg", "333");
  WriteFile(dir_ / "c" / "other.jpg", "4444");
  Job job;
  job.files = {Path("a/photo.jpg"), Path("b/photo.jpg"), Path("c/other.jpg"), Path("c/photo.jpg"),
               Path("missing.jpg")};
  job.destDir = Path("out.exe");
  struct Case {
    bool shortBuild;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {false,
       {Shown("b/photo.jpg") + " is stored as photo (2).jpg: " + Shown("a/photo.jpg") +
            " has the same name",
        Shown("c/photo.jpg") + " is stored as photo (3).jpg: " + Shown("a/photo.jpg") +
            " has the same name"}},
      {true,
       {Shown("b/photo.jpg") + " and " + Shown("a/photo.jpg") + " are both stored as photo.jpg",
        Shown("c/photo.jpg") + " and " + Shown("a/photo.jpg") + " are both stored as photo.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortBuild ? "short" : "long");
    SourceScan scan = ScanSources(job, c.shortBuild);
    // The missing file counts nothing: the build names it.
    EXPECT_EQ(scan.files, 4u);
    EXPECT_EQ(scan.bytes, 10u);
    EXPECT_EQ(scan.warnings, c.warnings);
  }
}

TEST_F(SourceScanTest, CommandLineNamesAFileOfThePackage) {
  WriteFile(dir_ / "src" / "Read Me.txt", "read me");
  WriteFile(dir_ / "src" / "doc" / "guide.html", "guide");
  struct Case {
    std::string cmdLine;
    bool shortBuild;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"Read Me.txt", false, false},   {"\"read me.TXT\"", false, false},
      {"doc\\guide.html", false, false}, {"doc/guide.html", false, false},
      {"nothere.txt", false, true},    {"guide.html", false, true},
      {"", false, false},              {"nothere.txt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmdLine);
    Job job;
    job.srcDir = Path("src");
    job.destDir = Path("out.exe");
    job.cmdLine = c.cmdLine;
    SourceScan scan = ScanSources(job, c.shortBuild);
    std::vector<std::string> expected;
    if (c.warned)
      expected.push_back("the command line " + c.cmdLine +
                         " names no file of the package: the viewer will have nothing to open");
    EXPECT_EQ(scan.warnings, expected);
  }
}

TEST_F(SourceScanTest, ListedFilesAndFoldersCountAsPacked) {
  WriteFile(dir_ / "a" / "photo.jpg", "1");
  WriteFile(dir_ / "tree" / "x.txt", "22");
  WriteFile(dir_ / "tree" / "sub" / "y.txt", "333");
  Job job;
  job.files = {Path("a/photo.jpg"), Path("tree"), Path("a/photo.jpg")};
  job.destDir = Path("out.exe");
  SourceScan scan = ScanSources(job, false);
  EXPECT_EQ(scan.files, 3u);
  EXPECT_EQ(scan.bytes, 6u);
  EXPECT_EQ(scan.folders, 2u);
  EXPECT_EQ(scan.warnings,
            std::vector<std::string>{Shown("a/photo.jpg") + " is listed twice: it is packed once"});
}

// The folders are listed on several threads, a large one in parts; what the
// scan gives is the same for any number of them, in the walk's order.
TEST_F(SourceScanTest, TheSameForAnyNumberOfListers) {
  const int folders = Emulated() ? 3 : 24, files = Emulated() ? 300 : 40;
  for (int f = 0; f < folders; ++f)
    for (int i = 0; i < files; ++i)
      WriteFile(dir_ / "src" / ("f" + std::to_string(f)) / ("d" + std::to_string(i % 3)) /
                    ("file " + std::to_string(i) + ".txt"),
                std::string(static_cast<size_t>(i % 7), 'x'));
  // One folder larger than a part, and the package of an earlier build.
  for (int i = 0; i < 700; ++i) WriteFile(dir_ / "src" / "big" / (std::to_string(i) + ".dat"), "d");
  WriteFile(dir_ / "src" / "f1" / "trip.exe", "not a package: a source the build would destroy");
  fs::create_directories(dir_ / "src" / "f2" / "empty" / "deeper");
  Job job;
  job.srcDir = Path("src");
  job.destDir = Path("src/f1/trip.exe");
  job.cmdLine = "missing.txt";
  const SourceScan one = ScanSources(job, false, true, 1);
  EXPECT_EQ(one.files, static_cast<uint64_t>(folders * files + 700));
  EXPECT_TRUE(one.outputIsSource);
  ASSERT_FALSE(one.sample.empty());
  EXPECT_EQ(one.sample.front().path, Path("src/big/0.dat"));
  for (unsigned workers : {2u, 3u, 16u}) {
    SCOPED_TRACE(workers);
    const SourceScan many = ScanSources(job, false, true, workers);
    EXPECT_EQ(many.files, one.files);
    EXPECT_EQ(many.folders, one.folders);
    EXPECT_EQ(many.bytes, one.bytes);
    EXPECT_EQ(many.nameBytes, one.nameBytes);
    EXPECT_EQ(many.warnings, one.warnings);
    EXPECT_EQ(many.outputIsSource, one.outputIsSource);
    EXPECT_EQ(many.stop, one.stop);
    EXPECT_EQ(many.sampleBytes, one.sampleBytes);
    ASSERT_EQ(many.sample.size(), one.sample.size());
    for (size_t i = 0; i < one.sample.size(); ++i) ASSERT_EQ(many.sample[i].path, one.sample[i].path) << i;
  }
  // Without sizes every file still counts, the output is still found, and
  // each file is kept for the checks after a failed build, its size unknown.
  for (unsigned workers : {1u, 4u}) {
    SCOPED_TRACE("without sizes, " + std::to_string(workers));
    const SourceScan bare = ScanSources(job, false, true, workers, false);
    EXPECT_EQ(bare.files, one.files);
    EXPECT_EQ(bare.folders, one.folders);
    EXPECT_EQ(bare.nameBytes, one.nameBytes);
    EXPECT_EQ(bare.warnings, one.warnings);
    EXPECT_TRUE(bare.outputIsSource);
    if (bare.sized) {  // the listing gave every size anyway (Win32)
      EXPECT_EQ(bare.bytes, one.bytes);
      EXPECT_EQ(bare.sample.size(), one.sample.size());
    } else {
      EXPECT_EQ(bare.sample.size(), bare.files);
      for (const SourceFile& f : bare.sample) EXPECT_EQ(f.size, kUnknownSize) << f.path;
    }
  }
}

TEST(SourceNames, Utf8AndOwnOutputs) {
  struct Case {
    std::string name;
    bool utf8;
  };
  const std::vector<Case> cases = {
      {"plain.txt", true},      {"caf\xC3\xA9.txt", true}, {"\xE6\x97\xA5.txt", true},
      {"caf\xE9.txt", false},   {"\xC0\xAF", false},      {"\xE6\x97", false},
      {"\xF0\x9F\x98\x80", true}, {"\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Printable(c.name));
    EXPECT_EQ(IsUtf8(c.name), c.utf8);
  }
}

TEST(NumberedName, SecondAndLaterCopies) {
  struct Case {
    std::string name;
    int k;
    std::string numbered;
  };
  const std::vector<Case> cases = {
      {"photo.jpg", 2, "photo (2).jpg"},
      {"archive.tar.gz", 3, "archive.tar (3).gz"},
      {"README", 2, "README (2)"},
      {".profile", 2, ".profile (2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumberedName(c.name, c.k), c.numbered);
  }
}

}  // namespace
