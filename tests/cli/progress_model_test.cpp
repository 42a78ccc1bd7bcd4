// The progress bar's arithmetic: the expected bytes of each build, the
// percentage shown and the bar's text; and, through the library itself, that
// the expectation bounds what a real build writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tralvo32.h"
#include "compress_sample.h"
#include "config_text.h"
#include "platform.h"
#include "progress_model.h"
#include "source_scan.h"
#include "support/scratch.h"
#include "viewer/package.h"

namespace {

using namespace mailpack;
using namespace testing_support;

BuildSizes Sizes(bool shortBuild) {
  BuildSizes s;
  s.shortBuild = shortBuild;
  s.stub = 1000;
  s.support = 500;
  s.cmdLine = 5;
  s.files = 2;
  s.folders = 1;
  s.bytes = 10000;
  s.nameBytes = 20;
  s.existingArchive = shortBuild ? 777 : 0;
  return s;
}

TEST(ProgressModel, ExpectedWritesOfEachBuild) {
  // Long: the head (stub, marker, length, command line, the "unpack.dll"
  // record), the archive, its record header and name, the archive again.
  EXPECT_EQ(HeadBytes(Sizes(false)), 1000u + 16 + 2 + 5 + 10 + 10 + 500);
  EXPECT_EQ(ArchiveBound(3, 20, 10000), 10000u + 2 + 3 * 256 + 3 * 20 + 128);
  EXPECT_EQ(ExpectedWrites(Sizes(false)), 1543u + 10958 + 10 + 32 + 10958);
  // Short: the head ("lzexpand.dlx"), two file records, one folder record,
  // the names with the 8.3 slack, the contents; then the archive of that
  // package and the entries of the archive already there.
  EXPECT_EQ(HeadBytes(Sizes(true)), 1000u + 16 + 2 + 5 + 10 + 12 + 500);
  uint64_t package = 1545u + 2 * 10 + 6 + 20 + 3 * 12 + 10000;
  EXPECT_EQ(ExpectedWrites(Sizes(true)), package + (package + 2 + 256 + 3 * 32 + 128) + 777);
}

TEST(ProgressModel, ExpectedWritesOfCompressibleSources) {
  // A quarter kept: each archive shrinks to its share; the short build's
  // archive keeps the head as it is.
  BuildSizes longBuild = Sizes(false), shortBuild = Sizes(true);
  longBuild.keptPerMille = shortBuild.keptPerMille = 250;
  EXPECT_EQ(ExpectedWrites(longBuild), 1543u + 3456 + 10 + 32 + 3456);
  uint64_t payload = 2 * 10 + 6 + 20 + 3 * 12 + 10000;
  EXPECT_EQ(ExpectedWrites(shortBuild),
            1545 + payload + (1545 + 2521 + 256 + 3 * 32 + 128) + 777);

  struct Case {
    uint64_t bytes;
    uint32_t perMille;
    uint64_t kept;
  };
  const std::vector<Case> cases = {
      {0, 250, 0},     {1, 250, 1},        {4, 250, 1},          {5, 250, 2},
      {1000, 1, 1},    {1001, 1, 2},       {10082, 250, 2521},   {999, 1000, 999},
      {UINT64_MAX, 1000, UINT64_MAX},      {UINT64_MAX, 500, UINT64_MAX / 2 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " at " + std::to_string(c.perMille));
    EXPECT_EQ(PerMilleOf(c.bytes, c.perMille), c.kept);
  }
}

TEST(ProgressModel, WorkFollowsTheMeasuredArchive) {
  BuildSizes longBuild = Sizes(false), shortBuild = Sizes(true);
  longBuild.keptPerMille = 250;
  uint64_t estimate = EstimatedArchive(longBuild);
  EXPECT_EQ(estimate, 3456u);
  // Long: the sources, the stub and the support file read; the writes with
  // the archive as given (its copy into the package is not read).
  EXPECT_EQ(ExpectedWork(longBuild, estimate), 11500u + ExpectedWrites(longBuild));
  EXPECT_EQ(ExpectedWork(longBuild, 1000), 11500u + ExpectedWrites(longBuild) - 2 * 2456);
  // Short: the sources, stub and support read; the package read again and
  // the archive already there; the writes.
  uint64_t package = 1545u + 2 * 10 + 6 + 20 + 3 * 12 + 10000;
  EXPECT_EQ(ExpectedWork(shortBuild, 0), 11500u + package + 777 + ExpectedWrites(shortBuild));

  BuildSizes big = Sizes(false);
  big.bytes = 64u << 20;
  struct Case {
    uint64_t read, written, archive;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},                   // nothing read yet
      {1u << 20, 300000, 0},       // under 1/16 and under 4 MiB: too early
      {4u << 20, 1u << 20, 16u << 20},   // a quarter kept so far
      {32u << 20, 8u << 20, 16u << 20},
      {64u << 20, 10u << 20, 10u << 20},  // every source read: what was written
      {80u << 20, 12u << 20, 12u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.read) + " read, " + std::to_string(c.written) + " written");
    EXPECT_EQ(MeasuredArchive(big, c.read, c.written), c.archive);
  }
  // Small trees are measured at once past a sixteenth.
  EXPECT_EQ(MeasuredArchive(Sizes(false), 1000, 250), 2500u);
}

TEST(ProgressModel, MulDivAndTheShownPercent) {
  struct Product {
    uint64_t a, b, c, result;
  };
  const std::vector<Product> products = {
      {10, 20, 4, 50},
      {7, 3, 2, 10},
      {UINT64_MAX / 2, 2, 4, UINT64_MAX / 4},
      {uint64_t(1) << 40, uint64_t(1) << 40, uint64_t(1) << 50, uint64_t(1) << 30},
      {0, UINT64_MAX, 3, 0},
  };
  for (const Product& p : products) {
    SCOPED_TRACE(std::to_string(p.a) + " * " + std::to_string(p.b) + " / " + std::to_string(p.c));
    EXPECT_EQ(MulDiv(p.a, p.b, p.c), p.result);
  }
  struct Step {
    int shown, target, next;
  };
  const std::vector<Step> steps = {
      {0, 0, 0},   {0, 1, 1},   {0, 2, 2},   {0, 5, 2},   {10, 40, 20},
      {50, 40, 50},  // never back
      {98, 99, 99}, {99, 99, 99}, {90, 150, 99},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.shown) + " toward " + std::to_string(s.target));
    EXPECT_EQ(NextShown(s.shown, s.target), s.next);
  }
}

TEST(ProgressModel, PercentStaysBelowTheEnd) {
  struct Case {
    uint64_t done, total;
    int percent;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},          {5, 0, 0},       {0, 200, 0},      {1, 200, 0},
      {2, 200, 1},        {100, 200, 50},  {197, 200, 98},   {198, 200, 99},
      {199, 200, 99},     {200, 200, 99},  {5000, 200, 99},  {99, 100, 99},
      {98, 100, 98},      {1, 100, 1},
      // Totals past what done * 100 can hold.
      {UINT64_MAX / 2, UINT64_MAX, 50}, {UINT64_MAX - 1, UINT64_MAX, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    EXPECT_EQ(PercentShown(c.done, c.total), c.percent);
  }
}

TEST(ProgressModel, BarText) {
  struct Case {
    uint64_t done, total;
    int columns;
    std::string line;
  };
  const std::string label = "packing 2 files";
  const std::vector<Case> cases = {
      // 40 cells at most; each cell is 2.5 %.
      {0, 100, 80, "[----------------------------------------]   0%  packing 2 files"},
      {25, 100, 80, "[##########------------------------------]  25%  packing 2 files"},
      {99, 100, 80, "[#######################################-]  99%  packing 2 files"},
      {100, 100, 80, "[#######################################-]  99%  packing 2 files"},
      // Narrower: the cells take what the text leaves ("[", "]", the cursor).
      {50, 100, 36, "[#####------]  50%  packing 2 files"},
      {50, 100, 35, "[#####-----]  50%  packing 2 files"},
      // Fewer than ten cells: the text alone, cut to the width.
      {50, 100, 34, " 50%  packing 2 files"},
      {50, 100, 12, " 50%  packi"},
      // An unknown total: the label alone.
      {50, 0, 80, "packing 2 files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total) + " in " +
                 std::to_string(c.columns));
    std::string line = FormatProgress(c.done, c.total, c.columns, label);
    EXPECT_EQ(line, c.line);
    EXPECT_LT(line.size(), static_cast<size_t>(c.columns));
  }
}

// Both builds in this process, on sources that do not compress, each
// stored: the expectation is at least what the build wrote, and not much
// more.
class ProgressOfRealBuilds : public Scratch {};

TEST_F(ProgressOfRealBuilds, ExpectationBoundsWhatABuildWrites) {
  const char* out = std::getenv("TRALVO_OUT_DIR");
  ASSERT_NE(out, nullptr);
  std::string outDir = out;
  for (const char* companion : {"expvw32.exe", "expvw.exe", "unpack.dll", "lzexpand.dlx"})
    if (!fs::exists(fs::path(outDir) / companion)) GTEST_SKIP() << companion << " is not built";

  std::mt19937 gen(7);
  auto noise = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
  };
  WriteFile(dir_ / "src" / "a.bin", noise(300000));
  WriteFile(dir_ / "src" / "sub" / "b.bin", noise(150000));
  WriteFile(dir_ / "src" / "sub" / "deeper" / "c.txt", "three");
  // Text that deflates to about a fifth, sampled.
  std::string lines;
  for (int i = 0; i < 200000; ++i) lines += std::to_string(1000000 + i * 7) + "\n";
  WriteFile(dir_ / "text" / "numbers.txt", lines);
  WriteFile(dir_ / "text" / "more" / "numbers.txt", lines.substr(0, 300000));

  struct Case {
    bool shortBuild;
    std::string src, dest;
    bool sampled;
  };
  const std::vector<Case> cases = {
      {false, "src", "long.exe", false},
      {true, "src", "short.zip", false},
      {false, "text", "text.exe", true},
      {true, "text", "text.zip", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest);
    Job job;
    job.srcDir = Path(c.src);
    job.destDir = Path(c.dest);
    job.cmdLine = "a.bin";
    SourceScan scan = ScanSources(job, c.shortBuild);
    if (!c.sampled) {
      EXPECT_EQ(scan.files, 3u);
      EXPECT_EQ(scan.folders, 2u);
      EXPECT_EQ(scan.bytes, 450005u);
    }

    BuildSizes s;
    s.shortBuild = c.shortBuild;
    s.stub = fs::file_size(fs::path(outDir) / (c.shortBuild ? "expvw.exe" : "expvw32.exe"));
    s.support = fs::file_size(fs::path(outDir) / (c.shortBuild ? "lzexpand.dlx" : "unpack.dll"));
    s.cmdLine = job.cmdLine.size();
    s.files = scan.files;
    s.folders = scan.folders;
    s.bytes = scan.bytes;
    s.nameBytes = scan.nameBytes;
    if (c.sampled) {
      s.keptPerMille = KeptPerMille(scan.sample, scan.sampleBytes);
      EXPECT_LT(s.keptPerMille, 500u);
    }
    uint64_t expected = ExpectedWrites(s);

    std::string ini = Path(c.dest + ".ini");
    WriteFile(ini, ConfigText(job.srcDir, {}, job.destDir, job.cmdLine));
    std::vector<char> arg(ini.begin(), ini.end());
    arg.push_back('\0');
    uint64_t before = plat::BytesWritten();
    // Stored when not sampled: the bound then holds exactly.
    int result = c.shortBuild ? MakeEXE(arg.data()) : MakeEXE32(arg.data(), c.sampled ? 0 : 1, 0);
    uint64_t written = plat::BytesWritten() - before;
    ASSERT_EQ(result, 1);
    // The bar never reaches its end early.
    EXPECT_GE(expected, written);
    // The short build's archive also compresses the stub and the support
    // file, which the estimate takes as they are.
    uint64_t head = c.shortBuild ? s.stub + s.support : 0;
    if (c.sampled) {
      // Nor does it end far short of it: the samples err large, by less
      // than half.
      EXPECT_LE(expected, written + written / 2 + head) << "written " << written;
      continue;
    }
    // Within the bounds' slack: a few kB of headers and 8.3 names.
    EXPECT_LE(expected, written + written / 100 + head) << "written " << written;
  }
}

// The package format is described once (package_format.h): the library
// writes by it, the stub reads by it, and mailpack counts and recognises
// packages by it. A real long-name package, read back by the stub's reader,
// lies where mailpack's arithmetic says and is taken by mailpack for one of
// its own.
TEST_F(ProgressOfRealBuilds, LibraryStubAndMailpackAgreeOnThePackageFormat) {
  const char* out = std::getenv("TRALVO_OUT_DIR");
  ASSERT_NE(out, nullptr);
  std::string outDir = out;
  for (const char* companion : {"expvw32.exe", "unpack.dll"})
    if (!fs::exists(fs::path(outDir) / companion)) GTEST_SKIP() << companion << " is not built";
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "sub" / "b.txt", "beta");
  Job job;
  job.srcDir = Path("src");
  job.destDir = Path("trip.exe");
  job.cmdLine = "a.txt";
  std::string ini = Path("trip.ini");
  WriteFile(ini, ConfigText(job.srcDir, {}, job.destDir, job.cmdLine));
  std::vector<char> arg(ini.begin(), ini.end());
  arg.push_back('\0');
  ASSERT_EQ(MakeEXE32(arg.data(), 0, 0), 1);

  viewer::Package p;
  std::string error;
  ASSERT_TRUE(viewer::ReadPackage(job.destDir, &p, &error)) << error;
  BuildSizes s;
  s.stub = fs::file_size(fs::path(outDir) / "expvw32.exe");
  s.support = fs::file_size(fs::path(outDir) / "unpack.dll");
  s.cmdLine = job.cmdLine.size();
  EXPECT_EQ(p.markerOffset, s.stub);
  EXPECT_EQ(p.cmdLine, job.cmdLine);
  ASSERT_EQ(p.records.size(), 2u);
  EXPECT_EQ(p.records[0].name, "unpack.dll");
  EXPECT_EQ(p.records[0].kind, package_format::kKindPlain);
  EXPECT_EQ(p.records[0].size, s.support);
  EXPECT_EQ(p.records[1].kind, package_format::kKindArchive);
  EXPECT_EQ(p.records[1].headerOffset, HeadBytes(s));
  EXPECT_EQ(p.records[1].contentOffset + p.records[1].size, p.fileSize);

  std::string bytes = ReadFile(job.destDir);
  EXPECT_EQ(bytes.substr(static_cast<size_t>(p.markerOffset), package_format::kMarkerSize),
            viewer::MarkerBytes());
  EXPECT_EQ(viewer::MarkerBytes(), std::string("\xFFMarovex\xFFViewer\xFF", 16));
  EXPECT_TRUE(IsOwnOutput(job.destDir, false));
  // Only packages hold the marker: not the stub, nor mailpack itself.
  for (const char* image : {"expvw32.exe", "mailpack", "mailpack.exe"}) {
    if (!fs::exists(fs::path(outDir) / image)) continue;
    SCOPED_TRACE(image);
    EXPECT_FALSE(IsOwnOutput((fs::path(outDir) / image).string(), false));
  }
}

}  // namespace
