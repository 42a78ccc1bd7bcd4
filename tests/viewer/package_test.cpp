// The package reader: a good package's records, and each way a damaged one
// is refused, with its reason.
#include "package.h"

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "viewer/hostile.h"

namespace {

using namespace hostile;
using testing_support::Scratch;
using testing_support::WriteFile;

class PackageRead : public Scratch {};

TEST_F(PackageRead, ReadsTheRecordsBehindTheStub) {
  const std::string head = Head("a stub image", "readme.txt");
  WriteFile(dir_ / "p.exe", head + FileRecord("lzexpand.dlx", "module") + FolderRecord("SUB\\") +
                                FileRecord("SUB\\A.TXT", "alpha") + FileRecord("EMPTY", ""));
  viewer::Package pkg;
  std::string why;
  ASSERT_TRUE(viewer::ReadPackage(Path("p.exe"), &pkg, &why)) << why;
  EXPECT_EQ(pkg.markerOffset, 12u);
  EXPECT_EQ(pkg.cmdLine, "readme.txt");
  ASSERT_EQ(pkg.records.size(), 4u);
  EXPECT_EQ(pkg.records[1].name, "SUB\\");
  EXPECT_TRUE(pkg.records[1].directory);
  EXPECT_EQ(pkg.records[2].size, 5u);
  EXPECT_EQ(pkg.records[2].contentOffset, head.size() + FileRecord("lzexpand.dlx", "module").size() +
                                              FolderRecord("SUB\\").size() + 10 + 9);
  EXPECT_FALSE(pkg.records[3].directory);  // an empty file, not a folder
  EXPECT_EQ(pkg.records[3].size, 0u);
}

TEST_F(PackageRead, RefusesDamageWithItsReasonAndOffset) {
  const std::string head = Head("stub");
  const std::string lz = FileRecord("lzexpand.dlx", "module");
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
      {"truncated record", head + lz + U32(3), "truncated record at offset " + std::to_string(after)},
      {"truncated record header", head + lz + U32(3) + U16(0) + "\x01",
       "truncated record header at offset " + std::to_string(after)},
      {"unknown record kind", head + lz + U32(1) + U32(2) + U16(1) + "a" + "x",
       "unknown record kind 2 at offset " + std::to_string(after)},
      {"empty name", head + lz + U32(3) + U32(0) + U16(0) + "abc",
       "record with an empty name at offset " + std::to_string(after)},
      {"name past the end", head + lz + U32(0) + U32(0) + U16(50) + "short",
       "record name runs past the end at offset " + std::to_string(after)},
      {"name longer than a path", head + lz + U32(0) + U32(0) + U16(300) + std::string(300, 'n'),
       "record name runs past the end"},
      {"folder name past the end", head + lz + U32(0) + U16(40) + "SUB\\",
       "record name runs past the end at offset " + std::to_string(after)},
      {"size past the end", head + lz + U32(1000) + U32(0) + U16(5) + "a.txt" + "short",
       "record of 1000 bytes runs past the end of the file at offset " + std::to_string(after)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "p.exe", c.bytes);
    viewer::Package pkg;
    std::string why;
    EXPECT_FALSE(viewer::ReadPackage(Path("p.exe"), &pkg, &why));
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
}

}  // namespace
