// The package reader: a good package's records, and each way a damaged one
// is refused, with its reason.
#include "package.h"

#include <gtest/gtest.h>

#include "contents.h"
#include "support/scratch.h"
#include "viewer/hostile.h"

namespace {

using namespace hostile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Writes packages byte by byte, reads them back with ReadPackage and checks the outcome. A package
// here is a stub, a marker with the command line, then records one after another. Three outcomes
// are kept apart: a good package gives all its records, a damaged one is refused with a reason,
// and one that merely ends too early is read and flagged incomplete. The file is written anew
// before each read, and each read gets a fresh Package, so nothing carries over between cases.
class PackageRead : public Scratch {};

TEST_F(PackageRead, ReadsTheRecordsBehindTheStub) {
  const std::string head = Head("a stub image", "readme.txt");
  WriteFile(dir_ / "p.exe", head + FileRecord("lzexpand.dlx", "module") + FolderRecord("SUB\\") +
                                FileRecord("SUB\\A.TXT", "alpha") + FileRecord("EMPTY", ""));
  viewer::Package pkg;
  std::string why;
  ASSERT_TRUE(viewer::ReadPackage(Path("p.exe"), &pkg, &why)) << why;
  // The marker follows the stub directly, and "a stub image" is 12 bytes long.
  EXPECT_EQ(pkg.markerOffset, 12u);
  EXPECT_EQ(pkg.cmdLine, "readme.txt");
  ASSERT_EQ(pkg.records.size(), 4u);
  EXPECT_EQ(pkg.records[1].name, "SUB\\");
  EXPECT_TRUE(pkg.records[1].directory);
  EXPECT_EQ(pkg.records[2].size, 5u);
  // The content starts after the record's own header of 10 bytes and its name, "SUB\A.TXT", of 9.
  EXPECT_EQ(pkg.records[2].contentOffset, head.size() + FileRecord("lzexpand.dlx", "module").size() +
                                              FolderRecord("SUB\\").size() + 10 + 9);
  EXPECT_FALSE(pkg.records[3].directory);  // an empty file, not a folder
  EXPECT_EQ(pkg.records[3].size, 0u);
}

TEST_F(PackageRead, RefusesDamageWithItsReasonAndOffset) {
  const std::string head = Head("stub");
  const std::string lz = FileRecord("lzexpand.dlx", "module");
  // The reported offset is that of the damaged record's first byte, so it counts the head and the
  // good record before it.
  const size_t after = head.size() + lz.size();  // where the damaged record starts
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"no marker", "just a program", "no package found"},
      {"command line cut", "stub" + testing_support::MarkerBytes() + U16(10) + "abc",
       "command line runs past the end"},
      {"command line too long", "stub" + testing_support::MarkerBytes() + U16(300) + std::string(300, 'x'),
       "command line runs past the end"},
      {"no command-line record", "stub" + testing_support::MarkerBytes() + "\x01",
       "command-line record missing"},
      {"unknown record kind", head + lz + U32(1) + U32(2) + U16(1) + "a" + "x",
       "unknown record kind 2 at offset " + std::to_string(after)},
      {"empty name", head + lz + U32(3) + U32(0) + U16(0) + "abc",
       "record with an empty name at offset " + std::to_string(after)},
      {"name longer than a path", head + lz + U32(0) + U32(0) + U16(300) + std::string(300, 'n'),
       "record name of 300 bytes at offset " + std::to_string(after)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "p.exe", c.bytes);
    viewer::Package pkg;
    std::string why;
    EXPECT_FALSE(viewer::ReadPackage(Path("p.exe"), &pkg, &why));
    // Looks for the reason as a part of the message, which leaves the words around it free to
    // change.
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

// A file that ends inside a record is what a mail that cut the package
// leaves: read as incomplete, with the records before the cut.
TEST_F(PackageRead, AFileThatEndsInsideARecordIsReadAsIncomplete) {
  const std::string head = Head("stub");
  const std::string lz = FileRecord("lzexpand.dlx", "module");
  const std::string whole = FileRecord("A.TXT", "alpha");
  // The whole size can be told only for the cut ZIP payload: everything before it, then 10 bytes
  // of header, 5 of name and the 1000 that its header announces. The other cuts expect 0.
  const uint64_t cutAt = head.size() + lz.size() + whole.size();
  const struct {
    const char* what;
    std::string tail;
    uint64_t expected;  // the whole package's size; 0: unknown
  } cases[] = {
      {"inside a record's first field", U32(3), 0},
      {"inside a file record's header", U32(3) + U16(0) + "\x01", 0},
      {"inside a name", U32(0) + U32(0) + U16(50) + "short", 0},
      {"inside a folder's name", U32(0) + U16(40) + "SUB\\", 0},
      {"inside a stored file", U32(1000) + U32(0) + U16(5) + "B.TXT" + "short", 0},
      {"inside the ZIP payload", U32(1000) + U32(1) + U16(5) + "B.ZIP" + "short", cutAt + 10 + 5 + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "p.exe", head + lz + whole + c.tail);
    viewer::Package pkg;
    std::string why;
    ASSERT_TRUE(viewer::ReadPackage(Path("p.exe"), &pkg, &why)) << why;
    EXPECT_TRUE(pkg.incomplete);
    EXPECT_EQ(pkg.expectedSize, c.expected);
    ASSERT_GE(pkg.records.size(), 2u);
    EXPECT_EQ(pkg.records[1].name, "A.TXT");
    EXPECT_TRUE(pkg.records[1].Whole());
    // A tail of 20 bytes is a full header (10), a full name (5) and 5 bytes of content, as in the
    // last two cases. The record is then kept with its announced size of 1000 and the 5 bytes that
    // arrived. A cut before the content leaves no third record.
    if (c.tail.size() == 10 + 5 + 5) {
      ASSERT_EQ(pkg.records.size(), 3u);
      EXPECT_EQ(pkg.records[2].size, 1000u);
      EXPECT_EQ(pkg.records[2].arrived, 5u);
      EXPECT_FALSE(pkg.records[2].Whole());
    } else {
      EXPECT_EQ(pkg.records.size(), 2u);
    }
  }
  viewer::Package pkg;
  pkg.incomplete = true;
  pkg.fileSize = 48200000;
  pkg.expectedSize = 96500000;
  EXPECT_EQ(viewer::IncompleteText(pkg),
            "the package is incomplete: 48.2 MB of 96.5 MB arrived; the mail may have been cut off");
  // An expected size of 0 means unknown, so the message gives what arrived and no total.
  pkg.expectedSize = 0;
  EXPECT_EQ(viewer::IncompleteText(pkg),
            "the package is incomplete: it ends after 48.2 MB; the mail may have been cut off");
}

}  // namespace
