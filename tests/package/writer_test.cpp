// The package writer: marker, stub image, records, stored names, message
// dispatch, and every way a copy can fail.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame/frame.h"
#include "package/package.h"
#include "package/package_test_util.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;

// Gives each test a new, open package in the scratch folder. SrcDir is a global that some tests
// overwrite, so it is saved before the test and put back after it. Tests append through out_ and
// then call Package() to compare the bytes.
class Writer : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    std::memcpy(savedSrcDir_, SrcDir, kPathSize);
    out_ = plat::CreateAlways(Path("package.exe").c_str());
    ASSERT_NE(out_, plat::kInvalidFile);
  }
  void TearDown() override {
    // A test that called Package() has already closed the file and left out_ invalid, so the
    // handle is closed just once either way.
    if (out_ != plat::kInvalidFile) plat::CloseFile(out_);
    std::memcpy(SrcDir, savedSrcDir_, kPathSize);
    Scratch::TearDown();
  }
  // Closes the package and returns its bytes.
  std::string Package() {
    // Closed before it is read back; nothing can be appended through out_ after this.
    plat::CloseFile(out_);
    out_ = plat::kInvalidFile;
    return ReadFile(Path("package.exe"));
  }
  // A file record as the writer lays it out.
  static std::string Record(uint32_t kind, const std::string& name, const std::string& content) {
    // Content size (4 bytes), kind (4), name length (2), then the name without a terminator, then
    // the content. Record(0, "empty.txt", "") is 10 + 9 + 0 = 19 bytes.
    std::string r;
    auto put = [&r](uint64_t v, int bytes) {
      // Low byte first: 259 in two bytes comes out as 03 01.
      for (int i = 0; i < bytes; ++i) r.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(content.size(), 4);
    put(kind, 4);
    put(name.size(), 2);
    return r + name + content;
  }

  plat::FileHandle out_ = plat::kInvalidFile;
  char savedSrcDir_[kPathSize];
};

TEST_F(Writer, MarkerTextStaysAndItsWrittenFormHasThreeFFs) {
  // In memory the marker has spaces and a closing zero where the written form has its three FF
  // bytes. It is compared again after the write, which must leave the text in memory as it was.
  EXPECT_EQ(std::string(PackageMarker, 16), std::string(" Marovex Viewer\0", 16));
  ASSERT_EQ(WritePackageMarker(out_), 1);
  EXPECT_EQ(Package(), MarkerBytes());
  EXPECT_EQ(std::string(PackageMarker), " Marovex Viewer");
}

TEST_F(Writer, StubImageThenMarkerThenRecords) {
  WriteFile(dir_ / "stub.exe", "MZ stub bytes");
  WriteFile(dir_ / "unpack.dll", "support");
  ASSERT_EQ(AppendFile(out_, Path("stub.exe").c_str(), 1, kKindPlain), 1);
  ASSERT_EQ(WriteCommandLine(out_, "photo.jpg"), 1);
  ASSERT_EQ(AppendFile(out_, Path("unpack.dll").c_str(), 1, kKindArchive), 1);
  // The first file into an empty package goes in raw, with no header or name, and the marker
  // follows it. Later files become records. The length of "photo.jpg" is given as a counted string
  // because its second byte is zero.
  std::string expected = "MZ stub bytes" + MarkerBytes() + std::string("\x09\x00", 2) +
                         "photo.jpg" + Record(kKindArchive, "unpack.dll", "support");
  EXPECT_EQ(Package(), expected);
}

// A command line is a two-byte length and the text, with no terminator. The empty one is just two
// zero bytes, and 259 needs both length bytes, so a lost high byte would show.
TEST_F(Writer, CommandLineRecordLengths) {
  ASSERT_EQ(WriteCommandLine(out_, ""), 1);
  std::string longest(259, 'c');
  ASSERT_EQ(WriteCommandLine(out_, longest.c_str()), 1);
  std::string bytes = Package();
  ASSERT_EQ(bytes.size(), 2u + 2u + 259u);
  EXPECT_EQ(U16At(bytes, 0), 0);
  EXPECT_EQ(U16At(bytes, 2), 259);
  EXPECT_EQ(bytes.substr(4), longest);
}

TEST_F(Writer, ZeroByteSourceGivesAHeaderAndNoContent) {
  WriteFile(dir_ / "stub", "S");
  WriteFile(dir_ / "empty.txt", "");
  // The stub has to go first, or empty.txt would itself be taken for the image and get no record
  // header.
  ASSERT_EQ(AppendFile(out_, Path("stub").c_str(), 1, 0), 1);
  ASSERT_EQ(AppendFile(out_, Path("empty.txt").c_str(), 1, 0), 1);
  EXPECT_EQ(Package(), "S" + MarkerBytes() + Record(0, "empty.txt", ""));
}

TEST_F(Writer, StoredNamesTable) {
  std::strcpy(SrcDir, "C:\\SRC\\");
  const struct {
    const char* path;
    int absolute;
    const char* name;
  } cases[] = {
      {"C:\\Docs\\report.final.doc", 1, "report.final.doc"},
      {"C:\\Docs\\README", 1, "README"},
      {"/tmp/x/unpack.dll", 1, "unpack.dll"},
      {"ZIP00420.zip", 1, "ZIP00420.zip"},
      // No short form of a path that does not exist: the name still starts
      // after the SrcDir prefix.
      {"C:\\SRC\\SUB\\A.TXT", 0, "SUB\\A.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char name[kPathSize];
    // With absolute set, the name is what follows the last slash of either kind, or the whole path
    // if there is none. Otherwise the seven characters of SrcDir are dropped, so C:\SRC\SUB\A.TXT
    // leaves SUB\A.TXT.
    StoredName(c.path, c.absolute, name);
    EXPECT_STREQ(name, c.name);
  }
}

TEST_F(Writer, RelativeSourceIsOpenedUnderSrcDirAndStoredByItsRelativePath) {
  WriteFile(dir_ / "stub", "S");
  WriteFile(dir_ / "SUB" / "A.TXT", "alpha");
  // SrcDir is always in short form when sources are relative to it.
  ASSERT_GT(plat::ShortPath(dir_.string().c_str(), SrcDir, kPathSize), 0u);
  // The relative name is joined straight onto SrcDir, so SrcDir must end in a separator.
  std::strcat(SrcDir, "\\");
  ASSERT_EQ(AppendFile(out_, Path("stub").c_str(), 1, 0), 1);
  ASSERT_EQ(AppendFile(out_, "SUB\\A.TXT", 0, 0), 1);
  EXPECT_EQ(Package(), "S" + MarkerBytes() + Record(0, "SUB\\A.TXT", "alpha"));
}

TEST_F(Writer, DispatchPassesBeforeEveryFullBlockOnly) {
  WriteFile(dir_ / "stub", "S");
  ASSERT_EQ(AppendFile(out_, Path("stub").c_str(), 1, 0), 1);
  const struct {
    size_t size;
    // The size divided by 32768, rounded down: 32767 gives none, 65537 gives two, and a partial
    // last block adds none.
    int passes;
  } cases[] = {{0, 0}, {1, 0}, {32767, 0}, {32768, 1}, {32769, 1}, {65537, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string content(c.size, 'z');
    for (size_t i = 0; i < content.size(); i += 4096) content[i] = static_cast<char>(i / 4096);
    WriteFile(dir_ / "src.bin", content);
    PumpCounter pump;
    ASSERT_EQ(AppendFile(out_, Path("src.bin").c_str(), 1, 0), 1);
    EXPECT_EQ(pump.passes, c.passes);
  }
  std::string bytes = Package();
  // Past the one stub byte and the 16 marker bytes.
  size_t at = 1 + 16;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // U32At and U16At do not check bounds, so the header must be known to be there before it is
    // read.
    ASSERT_LE(at + 18, bytes.size());
    EXPECT_EQ(U32At(bytes, at), c.size);
    // Header, name and content: with the 7-letter "src.bin", the record of size 1 takes 10 + 7 + 1
    // = 18 bytes.
    at += 10 + U16At(bytes, at + 8) + c.size;
  }
  EXPECT_EQ(at, bytes.size());
}

TEST_F(Writer, MissingSourceShowsItsPathAndAppendsNothing) {
  BoxRecorder boxes;
  std::string missing = Path("no such.jpg");
  EXPECT_EQ(AppendFile(out_, missing.c_str(), 1, 0), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].first, "Could not open file");
  EXPECT_EQ(boxes.boxes[0].second, missing);
  // Not even the marker is written when the first file cannot be opened.
  EXPECT_EQ(Package(), "");
}

TEST_F(Writer, SourceOfFourGiBIsRefusedBeforeAnythingIsWritten) {
  std::string big = Path("big.bin");
  WriteFile(big, "");
  std::error_code ec;
  // One byte more than a 32-bit size field can hold; cut to 32 bits it would read as 0.
  fs::resize_file(big, 0x100000000ull, ec);  // sparse where the file system allows
  ASSERT_FALSE(ec) << ec.message();
  WriteFile(dir_ / "stub", "S");
  ASSERT_EQ(AppendFile(out_, Path("stub").c_str(), 1, 0), 1);
  BoxRecorder boxes;
  EXPECT_EQ(AppendFile(out_, big.c_str(), 1, 0), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0], std::make_pair(std::string("Could not open file"), big));
  EXPECT_EQ(Package(), "S" + MarkerBytes());
}

TEST_F(Writer, FullSourcePathThatDoesNotFitIsRefused) {
  // 251 characters here and 14 in the file name make 265. The box shows the path cut to kPathSize
  // - 1 characters.
  std::strcpy(SrcDir, (std::string(250, 's') + "\\").c_str());
  BoxRecorder boxes;
  EXPECT_EQ(AppendFile(out_, "0123456789.txt", 0, 0), 0);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second.size(), kPathSize - 1);
}

// Faults injected through the system-call table.
int g_calls = 0;

// Each fault hits a copy of 70000 bytes and must make AppendFile return 0. The stub goes in first,
// so that src.bin is copied as a record.
TEST_F(Writer, FaultsNeverGiveAReportedRecordWithAWrongSize) {
  WriteFile(dir_ / "stub", "S");
  ASSERT_EQ(AppendFile(out_, Path("stub").c_str(), 1, 0), 1);
  WriteFile(dir_ / "src.bin", std::string(70000, 'q'));
  const struct {
    const char* name;
    void (*inject)(plat::SysTable&);
    bool box;
  } cases[] = {
      {"copy buffer unavailable", [](plat::SysTable& t) { t.alloc = [](size_t) -> void* { return nullptr; }; },
       false},
      {"source ends early",
       [](plat::SysTable& t) {
         // Counted afresh for each case, since the cases share the counter. It is a global because
         // inject is a plain function pointer, whose lambda cannot capture.
         g_calls = 0;
         t.read = [](plat::FileHandle h, void* b, uint32_t n) -> int64_t {
           // The first read is real and later ones report end of file, so the source falls short
           // of its measured size. It goes through DefaultSys() because the live table's read is
           // now this lambda.
           return ++g_calls > 1 ? 0 : plat::DefaultSys().read(h, b, n);
         };
       },
       true},
      {"read error",
       [](plat::SysTable& t) {
         t.read = [](plat::FileHandle, void*, uint32_t) -> int64_t { return -1; };
       },
       false},
      {"write fails midway",
       [](plat::SysTable& t) {
         g_calls = 0;
         t.write = [](plat::FileHandle h, const void* b, uint32_t n) -> int64_t {
           // Three writes succeed before the failure, so the copy stops with part of its output
           // already written.
           return ++g_calls > 3 ? -1 : plat::DefaultSys().write(h, b, n);
         };
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "src.bin", std::string(70000, 'q'));
    BoxRecorder boxes;
    // Must be made before inject changes the table, as it saves what it finds. It goes at the end
    // of each pass, so no fault reaches the next case.
    SysRestorer restore;
    c.inject(plat::Sys());
    EXPECT_EQ(AppendFile(out_, Path("src.bin").c_str(), 1, 0), 0);
    EXPECT_EQ(boxes.boxes.empty(), !c.box);
    if (c.box && !boxes.boxes.empty()) {
      EXPECT_EQ(boxes.boxes[0], std::make_pair(std::string("Could not open file"), Path("src.bin")));
    }
  }
}

// Appends to the file at *context (a std::string path) at every dispatch.
void GrowFile(void* context) {
  // Opened and closed on each dispatch, so the four bytes reach the file while the copy is still
  // running.
  std::ofstream f(*static_cast<std::string*>(context), std::ios::binary | std::ios::app);
  f << "more";
}

TEST_F(Writer, SourceThatGrowsDuringTheCopyGivesTheSizeMeasuredAtOpen) {
  WriteFile(dir_ / "stub", "S");
  ASSERT_EQ(AppendFile(out_, Path("stub").c_str(), 1, 0), 1);
  WriteFile(dir_ / "src.bin", std::string(70000, 'q'));
  // The source grows while it is copied (where the platform lets another
  // handle write to it): the record keeps the size taken at open.
  std::string src = Path("src.bin");
  plat::PumpHook old = plat::SetPumpHook(&GrowFile, &src);
  BoxRecorder boxes;
  int rc = AppendFile(out_, src.c_str(), 1, 0);
  // Put back before the first ASSERT, which may leave the test early while the hook still points
  // at the local src.
  plat::SetPumpHook(old, nullptr);
  ASSERT_EQ(rc, 1);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(Package(), "S" + MarkerBytes() + Record(0, "src.bin", std::string(70000, 'q')));
}

TEST_F(Writer, FailedWriteKeepsItsReasonAsTheLastError) {
  WriteFile(dir_ / "stub", "S");
  ASSERT_EQ(AppendFile(out_, Path("stub").c_str(), 1, 0), 1);
  WriteFile(dir_ / "src.bin", std::string(70000, 'q'));
  SysRestorer restore;
  // Static so that the write lambda below, which captures nothing, can read it.
  static int code = 0;
  plat::SetLastError(0);
  // Any code the platform keeps will do: take the one a missing file gives.
  plat::OpenRead(Path("absent").c_str());
  code = plat::LastError();
  ASSERT_NE(code, 0);
  // Cleared again, so that the code found at the end can only come from the failing write. It also
  // has to survive whatever AppendFile does after that write.
  plat::SetLastError(0);
  plat::Sys().write = [](plat::FileHandle, const void*, uint32_t) -> int64_t {
    plat::SetLastError(code);
    return -1;
  };
  BoxRecorder boxes;
  EXPECT_EQ(AppendFile(out_, Path("src.bin").c_str(), 1, 0), 0);
  EXPECT_EQ(plat::LastError(), code);
  EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
