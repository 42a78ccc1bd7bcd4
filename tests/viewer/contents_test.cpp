// What a package holds for its user: files as they will be extracted, and
// the check that names each damaged one.
#include "contents.h"

#include <gtest/gtest.h>

#include "platform.h"
#include "support/scratch.h"
#include "viewer/hostile.h"
#include "zipformat.h"

namespace {

using namespace hostile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Builds packages byte by byte, reads them back through viewer::ReadPackage, and checks the file
// list and the damage report made from them. Read and LongPackage carry the common path: records
// are joined into one string, written as p.exe and parsed into a Package. A long package keeps its
// files in a ZIP payload behind the module record, while a short one holds them as plain records.
// Damage is put in before the parse, so each test knows which names must be reported.
class Contents : public Scratch {
 protected:
  viewer::Package Read(const std::string& bytes) {
    WriteFile(dir_ / "p.exe", bytes);
    viewer::Package pkg;
    std::string why;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value; after a failure the test goes on with whatever pkg holds.
    EXPECT_TRUE(viewer::ReadPackage(Path("p.exe"), &pkg, &why)) << why;
    return pkg;
  }
  std::string LongPackage(const std::string& zip) {
    return Head("stub") + FileRecord("unpack.dll", "module") + FileRecord("ZIP00001.zip", zip, 1);
  }
};

TEST_F(Contents, ALongPackageListsItsPayloadsFilesByTheirExtractedNames) {
  Entry dated = Stored("Holiday Pictures/beach café.png", "png!");
  // DOS dates pack the years since 1980, the month and the day: 40 << 9 | 5 << 5 | 17 is 0x50B1,
  // 17 May 2020.
  dated.dosDate = static_cast<uint16_t>((2020 - 1980) << 9 | 5 << 5 | 17);
  viewer::Package pkg = Read(LongPackage(
      Zip({Stored("Holiday Pictures/", ""), dated, Deflated("notes\n.txt", std::string(3000, 'n'))})));
  std::vector<viewer::PackageFile> files;
  std::string why;
  ASSERT_TRUE(viewer::PackageFiles(pkg, &files, &why)) << why;
  ASSERT_EQ(files.size(), 3u);
  EXPECT_TRUE(files[0].folder);
  EXPECT_EQ(files[1].path, "Holiday Pictures/beach café.png");
  EXPECT_EQ(files[1].size, 4u);
  EXPECT_EQ(files[1].modTime, pack::zipfmt::UnixFromDos(dated.dosDate, 0));
  EXPECT_EQ(files[2].path, "notes_.txt");
  EXPECT_EQ(files[2].stored, "notes\n.txt");
  EXPECT_EQ(files[2].size, 3000u);
  EXPECT_TRUE(files[2].renamed);
}

TEST_F(Contents, AShortPackageListsItsRecordsWithoutTimes) {
  viewer::Package pkg = Read(Head("stub") + FileRecord("lzexpand.dlx", "module") + FolderRecord("HOLIDA~1\\") +
                             FileRecord("HOLIDA~1\\BEACH.PNG", "png") + FileRecord("README.TXT", "hi"));
  std::vector<viewer::PackageFile> files;
  std::string why;
  ASSERT_TRUE(viewer::PackageFiles(pkg, &files, &why)) << why;
  // Four records give three files: the leading module is left out, and the folder is listed but
  // not counted by CheckPackage below.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[1].path, "HOLIDA~1/BEACH.PNG");
  EXPECT_EQ(files[1].size, 3u);
  EXPECT_EQ(files[1].modTime, 0);
  uint64_t count = 0;
  std::vector<viewer::Damage> damage;
  EXPECT_TRUE(viewer::CheckPackage(pkg, &count, &damage));
  EXPECT_EQ(count, 2u);
}

TEST_F(Contents, CheckNamesEachDamagedFile) {
  std::string zip = Zip({Stored("a.txt", "alpha"), Stored("b.txt", "bravo"), Stored("c.txt", "charlie")});
  // Stored data lies in the archive as it is, so find reaches it. Flipping 0x20 turns "bravo" into
  // "brAvo": the length and offsets hold, and only the recorded CRC no longer fits.
  zip[zip.find("bravo") + 2] ^= 0x20;
  zip[zip.find("charlie") + 1] ^= 0x20;
  viewer::Package pkg = Read(LongPackage(zip));
  uint64_t count = 0;
  std::vector<viewer::Damage> damage;
  EXPECT_FALSE(viewer::CheckPackage(pkg, &count, &damage));
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(damage.size(), 2u);
  EXPECT_EQ(damage[0].name, "b.txt");
  EXPECT_EQ(damage[0].why, "entry 'b.txt': CRC mismatch");
  EXPECT_EQ(damage[1].name, "c.txt");
}

TEST_F(Contents, ADamagedFileAmongManyIsNamedAloneAndInOrderForAnyNumberOfWorkers) {
  std::vector<Entry> entries;
  for (int i = 0; i < 300; ++i) {
    Entry e = Deflated("d" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt",
                       std::string(static_cast<size_t>(100 + i), static_cast<char>('a' + i % 26)));
    // The data still inflates to its full length; only the recorded CRC is wrong. Both land in
    // folder d7, since 7 % 9 and 250 % 9 are 7.
    if (i == 7 || i == 250) e.crc ^= 1;
    entries.push_back(e);
  }
  viewer::Package pkg = Read(LongPackage(Zip(entries)));
  for (const char* jobs : {"1", "16"}) {
    SCOPED_TRACE(std::string("workers: ") + jobs);
    plat::SetEnvironment("TRALVO_JOBS", jobs);
    uint64_t count = 0;
    std::vector<viewer::Damage> damage;
    EXPECT_FALSE(viewer::CheckPackage(pkg, &count, &damage));
    // Cleared before the ASSERT below, which could otherwise leave the setting behind for later
    // tests.
    plat::SetEnvironment("TRALVO_JOBS", "");
    EXPECT_EQ(count, 300u);
    ASSERT_EQ(damage.size(), 2u);
    EXPECT_EQ(damage[0].name, "d7/f7.txt");
    EXPECT_EQ(damage[0].why, "entry 'd7/f7.txt': CRC mismatch");
    EXPECT_EQ(damage[1].name, "d7/f250.txt");
  }
}

TEST_F(Contents, CheckRefusesTheWholeForDamageOfTheWhole) {
  // The bytes equal those of a.txt, so size and CRC agree with the shared data and the overlap is
  // what remains to be refused.
  Entry shared = Stored("b.txt", "alpha");
  shared.sharesPrevious = true;
  const struct {
    const char* what;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"no support module", Head("stub") + FileRecord("readme.txt", "x"),
       "damaged package: its first record is not a support module"},
      {"overlapping entries", LongPackage(Zip({Stored("a.txt", "alpha"), shared})),
       "damaged payload: damaged archive: entries 'a.txt' and 'b.txt' overlap"},
      {"a payload that is no archive", LongPackage("not a zip at all, not at all"),
       "damaged payload: not a ZIP archive"},
      {"a refused name", LongPackage(Zip({Stored("../up.txt", "x")})),
       "unsafe name '../up.txt': '.' or '..' component"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    viewer::Package pkg = Read(c.bytes);
    uint64_t count = 0;
    std::vector<viewer::Damage> damage;
    EXPECT_FALSE(viewer::CheckPackage(pkg, &count, &damage));
    ASSERT_EQ(damage.size(), 1u);
    // An empty name marks damage to the package as a whole, not to one file.
    EXPECT_EQ(damage[0].name, "");
    // rfind from position 0 tests for a prefix, so the message may go on after the reason.
    EXPECT_EQ(damage[0].why.rfind(c.reason, 0), 0u) << damage[0].why;
  }
}

}  // namespace
