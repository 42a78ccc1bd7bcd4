// The companions: packages from both builds, extracted by their own stubs,
// and hostile packages refused without touching anything outside the target.
#include "viewer/viewer_fixture.h"

#include <cstdio>
#include <functional>
#include <vector>

#include "platform.h"

#include "printable.h"
#include "zipread.h"

namespace {

using namespace viewer_test;
using namespace testing_support;

// Each switch is run through the package file itself, so the stub at its head does the work. The
// order matters: check and list come first, then one extraction into a new folder, and the steps
// after that reuse the same folder to provoke a conflict.
TEST_F(Viewer, LongNamePackageExtractedByItsOwnStubEqualsItsSource) {
  std::string pkg = LongPackage();
  RunResult check = Run(pkg, "--check");
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "4 files, all intact\nnot signed\n");
  // The records stay visible for diagnosis.
  RunResult records = Run(pkg, "--list --records");
  EXPECT_EQ(records.status, 0);
  EXPECT_NE(records.output.find("unpack.dll"), std::string::npos);
  EXPECT_NE(records.output.find("zip "), std::string::npos);

  RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(Tree(dir_ / "target"), Tree(src_));
  // The expected text is rebuilt from the source sizes: 6 bytes of readme.txt and 10 of beach.png
  // make the 16 added to the report, and empty.bin adds nothing. Units are decimal, 1000 bytes to
  // the kB, so the report has to be large enough for the total to be shown in kB.
  char size[32];
  std::snprintf(size, sizeof size, "%.1f kB", static_cast<double>(report_.size() + 16) / 1000.0);
  EXPECT_EQ(x.output, "extracted 4 files (" + std::string(size) + ") into " + Path("target") + "\n");

  // Extracting again keeps what is there unless forced, and says so before writing.
  WriteFile(dir_ / "target" / "readme.txt", "changed");
  // With empty.bin gone, one entry could be written without any conflict. That it is still missing
  // after the refused run shows that conflicts are looked for across the whole package before the
  // first write.
  fs::remove(dir_ / "target" / "empty.bin");
  RunResult again = Run(pkg, "--extract " + Quote(Path("target")));
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.output.find("refusing to overwrite "), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("(use --force); nothing was written"), std::string::npos) << again.output;
  EXPECT_EQ(ReadFile(dir_ / "target" / "readme.txt"), "changed");
  EXPECT_FALSE(fs::exists(dir_ / "target" / "empty.bin"));
  // The same command with --force succeeds, and the edited readme.txt is back to its packed
  // contents.
  EXPECT_EQ(Run(pkg, "--extract " + Quote(Path("target")) + " --force").status, 0);
  EXPECT_EQ(ReadFile(dir_ / "target" / "readme.txt"), "hello\n");
}

TEST_F(Viewer, ShortNamePackageExtractsUnderShortNamesAndFolders) {
  std::string zip = Path("mail.zip");
  // makeExe takes a non-const char pointer, hence the cast. The temporary string from Ini lives
  // until the end of the full expression, so the pointer stays valid for the whole call.
  ASSERT_EQ(lib_.makeExe(const_cast<char*>(Ini(zip).c_str())), 1);
  bool ok = false;
  auto entries = ZipEntries(zip, &ok);
  ASSERT_TRUE(ok);
  // Here the library's product is a ZIP archive whose single entry is the program. The size must
  // be asserted before entries.begin() is dereferenced below.
  ASSERT_EQ(entries.size(), 1u);
  std::string pkg = Path("short.exe");
  WriteFile(pkg, entries.begin()->second);
  // A file written as plain bytes has no execute permission on POSIX, and Run could not start it
  // without this.
  fs::permissions(pkg, fs::perms::owner_exec, fs::perm_options::add);

  RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
  ASSERT_EQ(x.status, 0) << x.output;
  // The aliases are the platform's (POSIX: LONGRE~1.TEX, HOLIDA~1, EMPTYF~1).
  const std::string longText = ShortRel("Long Report.text");
  const std::string pictures = ShortRel("Holiday Pictures");
  const std::string emptyFolder = ShortRel("Empty Folder");
  // An 8.3 name has at most 8 + 1 + 3 = 12 characters, and LONGRE~1.TEX uses them all. If the
  // lookup handed back a long name, the test would stop making sense, so this is checked before
  // the aliases serve as expected values.
  for (const std::string* alias : {&longText, &pictures, &emptyFolder}) {
    EXPECT_NE(alias->find('~'), std::string::npos) << *alias;
    EXPECT_LE(alias->size(), 12u) << *alias;
  }
  // Folders appear in a tree with a trailing slash and empty contents. The slash is what tells the
  // empty folder from empty.bin, whose contents are empty too.
  std::map<std::string, std::string> want = {
      {"readme.txt", "hello\n"},
      {longText, report_},
      {pictures + "/", ""},
      {pictures + "/beach.png", std::string("\x89PNG\r\n", 6) + "data"},
      {"empty.bin", ""},
      {emptyFolder + "/", ""}};
  EXPECT_EQ(Tree(dir_ / "target"), want);

  // The list shows the stored 8.3 names, as they are extracted.
  RunResult list = Run(pkg, "--list");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("  " + pictures + "/beach.png\n"), std::string::npos) << list.output;
  EXPECT_NE(list.output.find("  " + longText + "\n"), std::string::npos) << list.output;
  // The leading newline ties the total to the start of its own line. Folders are not counted: the
  // package holds four files and two folders.
  EXPECT_NE(list.output.find("\n4 files, "), std::string::npos) << list.output;
  // Its records carry no time: size and name only, no column of dashes.
  EXPECT_NE(list.output.find(std::string(13, ' ') + "6  readme.txt\n"), std::string::npos) << list.output;
  EXPECT_EQ(list.output.find("  -  "), std::string::npos) << list.output;
}

TEST_F(Viewer, CheckFindsAFlippedByteInThePayload) {
  std::string pkg = LongPackage();
  std::string bytes = ReadFile(pkg);
  // Flip a byte in the middle of the long text's stored data.
  size_t name = bytes.find("Long Report.text");
  ASSERT_NE(name, std::string::npos);
  // A ZIP local header has 30 fixed bytes and the name follows directly, so the header starts 30
  // bytes before the name. The first match in the file is the local header, since the central
  // directory comes after the data; the signature check confirms it.
  size_t header = name - 30;
  ASSERT_EQ(bytes.substr(header, 4), "PK\x03\x04");
  // Offset 18 of the local header holds the compressed size and offset 28 the length of the extra
  // field. The data begin after the 16 characters of the name and that extra field.
  uint32_t csize = U32At(bytes, header + 18);
  size_t data = name + 16 + U16At(bytes, header + 28);
  // The size in a local header may be 0 when the real one follows the data, so a fixed offset of
  // 10 stands in for the middle then. XOR with a value other than 0 is certain to change the byte.
  bytes[data + (csize ? csize / 2 : 10)] ^= 0x55;
  WriteFile(pkg, bytes);
  RunResult check = Run(pkg, "--check");
  EXPECT_EQ(check.status, 1) << check.output;
  // The name appears twice on purpose: first as the path to be extracted, then as the entry is
  // stored. The two differ when a name had to be changed for the file system.
  EXPECT_NE(check.output.find("damaged: Long Report.text: entry 'Long Report.text': "), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("1 of 4 files damaged\n"), std::string::npos) << check.output;
  // The other files are fine.
  EXPECT_EQ(check.output.find("readme.txt"), std::string::npos) << check.output;

  // Extraction takes every intact file, names the damaged one and leaves no part of it.
  RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
  EXPECT_EQ(x.status, 1) << x.output;
  EXPECT_NE(x.output.find("trip.exe: damaged: Long Report.text: entry 'Long Report.text': "), std::string::npos)
      << x.output;
  // The three intact files are readme.txt with 6 bytes, beach.png with 10 and empty.bin with 0,
  // which gives 3 files and 16 bytes.
  EXPECT_NE(x.output.find("extracted 3 files (16 bytes) into " + Path("target") + "; 1 damaged file not extracted\n"),
            std::string::npos)
      << x.output;
  auto want = Tree(src_);
  want.erase("Long Report.text");
  EXPECT_EQ(Tree(dir_ / "target"), want);
}

// A mail that cuts a package inside its sixth of ten files: the five before
// the cut come back whole, and the stub says in plain words what happened.
TEST_F(Viewer, APackageCutInsideItsSixthOfTenFilesGivesBackTheFiveWholeOnes) {
  // The fixture's sources are replaced by ten files of equal size, so that the number of whole
  // files and their total follow directly from the place of the cut.
  fs::remove_all(src_);
  std::map<std::string, std::string> sources;
  uint32_t seed = 12345;
  for (int i = 1; i <= 10; ++i) {
    std::string bytes(3000, '\0');
    // A generator with a fixed seed gives the same bytes on every run; the unsigned arithmetic
    // wraps by definition. The top byte is used because the low bits repeat quickly. Such data
    // hardly compress, so a cut 1500 bytes past the name still falls inside the file's data of
    // about 3000.
    for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    // The padding zero makes the order by name the numeric order: without it, file10 would sort
    // before file2 and file06 would not be sixth.
    const std::string name = std::string(i < 10 ? "file0" : "file") + std::to_string(i) + ".bin";
    sources[name] = bytes;
    WriteFile(src_ / name, bytes);
  }
  // The long-name package, and the short-name one out of its ZIP archive.
  const std::string longPkg = LongPackage();
  const std::string zip = Path("mail.zip");
  ASSERT_EQ(lib_.makeExe(const_cast<char*>(Ini(zip).c_str())), 1);
  bool ok = false;
  auto entries = ZipEntries(zip, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  const std::string shortPkg = Path("short.exe");
  WriteFile(shortPkg, entries.begin()->second);
  fs::permissions(shortPkg, fs::perms::owner_exec, fs::perm_options::add);

  for (const std::string& pkg : {longPkg, shortPkg}) {
    SCOPED_TRACE(pkg);
    std::string bytes = ReadFile(pkg);
    // The sixth file's name comes first in its header (local header or record).
    size_t sixth = bytes.find("file06.bin");
    ASSERT_NE(sixth, std::string::npos);
    // The name occurs a second time exactly in the long-name package, whose ZIP has a central
    // directory repeating it. In the short-name package it stands only in its record. If either
    // layout changed, the cut below might land in the wrong place, so the test stops here.
    ASSERT_EQ(bytes.find("file06.bin", sixth + 1) == std::string::npos, pkg == shortPkg);
    // The 10 is the length of file06.bin, and 1500 bytes of what follows the name are kept. In the
    // long-name package the central directory is lost with the tail, so the five whole files have
    // to be found without it.
    bytes.resize(sixth + 10 + 1500);
    WriteFile(pkg, bytes);

    RunResult list = Run(pkg, "--list");
    EXPECT_EQ(list.status, 1) << list.output;
    EXPECT_NE(list.output.find(": the package is incomplete: "), std::string::npos) << list.output;
    // Only a long-name package's size is known from its payload record.
    EXPECT_NE(list.output.find(pkg == longPkg ? " arrived; the mail may have been cut off\n"
                                              : ": it ends after "),
              std::string::npos)
        << list.output;
    // Five files of 3000 bytes make 15000 bytes, shown as 15.0 kB; the partial sixth is not in the
    // count or the sum.
    EXPECT_NE(list.output.find("5 files, 15.0 kB\n"), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("5 files arrived whole; 'file06.bin' and what came after it did not arrive\n"),
              std::string::npos)
        << list.output;
    // A list line ends with the name and a newline, while the message about the cut has a quote
    // after the name. This pattern therefore matches only a list entry for the lost file.
    EXPECT_EQ(list.output.find("file06.bin\n"), std::string::npos) << list.output;

    RunResult check = Run(pkg, "--check");
    EXPECT_EQ(check.status, 1) << check.output;
    EXPECT_NE(check.output.find("incomplete"), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("5 files that arrived whole are intact; 'file06.bin' and what came after it"),
              std::string::npos)
        << check.output;

    // Both packages extract to the same folder. Without the removal, the second pass would be
    // refused because the first pass's files are there.
    fs::remove_all(dir_ / "target");
    RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
    EXPECT_EQ(x.status, 1) << x.output;
    EXPECT_NE(x.output.find("incomplete"), std::string::npos) << x.output;
    EXPECT_NE(x.output.find("extracted 5 files (15.0 kB) into " + Path("target") +
                            "; 'file06.bin' and what came after it did not arrive\n"),
              std::string::npos)
        << x.output;
    std::map<std::string, std::string> want;
    for (int i = 1; i <= 5; ++i) want["file0" + std::to_string(i) + ".bin"] = sources["file0" + std::to_string(i) + ".bin"];
    const auto got = Tree(dir_ / "target");
    // The maps are compared inside EXPECT_TRUE, so a failure prints the number of files and the
    // first name instead of thousands of binary bytes.
    EXPECT_TRUE(got == want) << got.size() << " files, first " << (got.empty() ? "" : got.begin()->first);
  }
}

TEST_F(Viewer, NoArgumentExtractsIntoAPrivateFolderWithAnIndex) {
  // The prefix is put before the command to keep the stub from reaching a desktop. Where the build
  // defines none, the test must not go on, because running the package without arguments opens a
  // document.
  if (std::string(TRALVO_NO_DESKTOP_PREFIX).empty())
    GTEST_SKIP() << "the stub cannot be started without a desktop here: it would open the "
                    "document with the desktop's default application";
  std::string pkg = LongPackage();
  // The view's folders go below the user's cache: here, one of the test's own.
  RunResult r = Run(pkg, "", std::string(TRALVO_NO_DESKTOP_PREFIX) + " XDG_CACHE_HOME=" + Quote(Path("cache")));
  ASSERT_EQ(r.status, 0) << r.output;
  size_t at = r.output.find("extracted into ");
  ASSERT_NE(at, std::string::npos);
  // The text "extracted into " is 15 characters long, so the folder starts 15 past the match and
  // runs to the end of that line. The assertion above is needed because at takes part in this
  // arithmetic.
  std::string folder = r.output.substr(at + 15, r.output.find('\n', at) - at - 15);
  // A rfind that starts at position 0 can only match there, which makes this a test for a prefix:
  // the folder must lie below the cache folder given in the environment.
  EXPECT_EQ(folder.rfind(Path("cache"), 0), 0u) << folder;
  EXPECT_EQ(ReadFile(fs::path(folder) / "readme.txt"), "hello\n");
  EXPECT_EQ(ReadFile(fs::path(folder) / "Holiday Pictures" / "beach.png"), std::string("\x89PNG\r\n", 6) + "data");
  EXPECT_NE(r.output.find("open " + folder + "/readme.txt"), std::string::npos) << r.output;
}

TEST_F(Viewer, StubsNeverHoldTheMarkerLiterally) {
  for (const char* name : {"expvw32.exe", "expvw.exe", "unpack.dll", "lzexpand.dlx"}) {
    SCOPED_TRACE(name);
    std::string image = ReadFile(fs::path(OutDir()) / name);
    // A search in an empty string finds nothing, so a missing or unreadable binary would pass the
    // next check without having been tested.
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.find(MarkerBytes()), std::string::npos);
  }
}

// The --list lines: name -> size.
std::map<std::string, uint64_t> Listed(const std::string& output, std::string* total) {
  std::map<std::string, uint64_t> files;
  size_t at = 0;
  // Only lines closed by a newline are parsed; text after the last newline is ignored. Setting at
  // to end + 1 steps over the newline, so empty lines are seen as empty strings.
  for (size_t end; (end = output.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = output.substr(at, end - at);
    // "      size  YYYY-MM-DD HH:MM    name"
    size_t sizeEnd = line.find_first_not_of(' ');
    // This finds the first space after the digits. A line that is empty or all spaces keeps npos,
    // which fails the comparison with 14 below.
    sizeEnd = sizeEnd == std::string::npos ? sizeEnd : line.find(' ', sizeEnd);
    // The size is right-aligned in 14 columns, then come two spaces, 16 characters of date and
    // time and two more spaces, so the name starts at 14 + 2 + 16 + 2 = 34. Lines of another shape
    // go to *total, and the last one wins. The length test also keeps substr(34) from throwing.
    if (line.size() < 34 || sizeEnd != 14) {
      *total = line;
      continue;
    }
    // std::stoull skips the leading blanks of the size column.
    files[line.substr(34)] = std::stoull(line.substr(0, 14));
  }
  return files;
}

TEST_F(Viewer, ListShowsEveryFileByItsLongNameWithItsSize) {
  // These sources add nested folders, spaces and names outside ASCII, with sizes that differ from
  // one another, so a size listed beside the wrong name would show up in the comparison.
  WriteFile(src_ / "Sub Folder" / "deeper one" / "notes 2.txt", std::string(1234, 'n'));
  WriteFile(src_ / u8"Fotos Ünïcödé" / u8"café.jpg", std::string(777, 'j'));
  WriteFile(src_ / u8"日本語.txt", "nihongo");
  std::string pkg = LongPackage();
  RunResult list = Run(pkg, "--list");
  ASSERT_EQ(list.status, 0) << list.output;
  std::string total;
  std::map<std::string, uint64_t> want;
  uint64_t bytes = 0;
  // The expected list is taken from the source folder on disk, not from constants, so it follows
  // the fixture's files as well as those added above. Folders are skipped because the list has no
  // lines for them.
  for (auto& e : fs::recursive_directory_iterator(src_)) {
    if (e.is_directory()) continue;
    // As the stub shows it (a name the test makes on Windows from the code
    // page may hold C1 controls there).
    want[plat::Printable(fs::relative(e.path(), src_).generic_string())] = e.file_size();
    bytes += e.file_size();
  }
  EXPECT_EQ(Listed(list.output, &total), want) << list.output;
  char size[32];
  std::snprintf(size, sizeof size, "%.1f kB", static_cast<double>(bytes) / 1000.0);
  // The total is the one line Listed could not read as a file, so this also checks that it comes
  // last in the output.
  EXPECT_EQ(total, std::to_string(want.size()) + " files, " + size);
}

TEST_F(Viewer, FolderTimesAfterExtractEqualTheSources) {
  // The new file must exist before the times are set: creating Day 2 changes the modification time
  // of Holiday Pictures, and creating sea.png that of Day 2.
  WriteFile(src_ / "Holiday Pictures" / "Day 2" / "sea.png", "sea");
  // Each folder has its own time, so a mix-up between parent and child would be noticed.
  // Extraction faces the same order problem as the setup: a folder's time holds only if it is set
  // after the last file or folder is created inside it.
  const struct {
    const char* folder;
    int64_t time;
  } cases[] = {{"Holiday Pictures", 1300000000}, {"Holiday Pictures/Day 2", 1400000000}, {"Empty Folder", 1500000000}};
  for (const auto& c : cases)
    ASSERT_TRUE(plat::SetPathModTime((src_ / c.folder).string().c_str(), c.time));
  std::string pkg = LongPackage();
  RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
  ASSERT_EQ(x.status, 0) << x.output;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    int64_t got = 0;
    ASSERT_TRUE(plat::PathModTime((dir_ / "target" / c.folder).string().c_str(), &got));
    EXPECT_EQ(got, c.time);
  }
}

// The statuses form a scheme used throughout these tests: 0 for success, 1 for a package that is
// damaged, incomplete or refused, and 2 for a wrong command line.
TEST_F(Viewer, UsageErrorsSayWhatWasWrongInOneLine) {
  std::string pkg = LongPackage();
  const struct {
    const char* args;
    const char* message;
  } cases[] = {
      {"--bogus", "unknown option '--bogus'"},
      {"-x", "unknown option '-x'"},
      {"--extract", "--extract needs a folder"},
      {"--list --check", "'--list' and '--check' cannot go together"},
      {"--force", "--force goes with --extract"},
      {"--check --records", "--records goes with --list"},
      {"stray", "unexpected argument 'stray'"},
      {"--extract here there", "unexpected argument 'there'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = Run(pkg, c.args);
    EXPECT_EQ(r.status, 2);
    // The whole output is compared, so nothing besides the message and the hint may be printed.
    // The program calls itself by the name of the package file, here trip.exe.
    EXPECT_EQ(r.output, "trip.exe: " + std::string(c.message) + "\nTry 'trip.exe --help' for more information.\n");
  }
  RunResult help = Run(pkg, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--extract DIR"), std::string::npos);
  RunResult version = Run(pkg, "--version");
  EXPECT_EQ(version.status, 0);
  // The version line names both the package file and, in parentheses, the stub it was built from,
  // which identifies the build after the file has been renamed.
  EXPECT_EQ(version.output.rfind("trip.exe (expvw32.exe) ", 0), 0u) << version.output;
  // A stub without a package behind it says so.
  RunResult bare = Run(OutDir() + "/expvw32.exe", "--list");
  // A missing package gives 1 and not 2, because the command line itself was correct.
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.output.find("expvw32.exe: no package found in "), std::string::npos) << bare.output;
}


TEST_F(Hostile, RefusedWithTheirReasonAndNothingWritten) {
  using namespace hostile;
  // The second entry is marked as sharing the first one's place in the archive, which yields two
  // names for overlapping bytes.
  Entry shared = Stored("b.txt", "alpha");
  shared.sharesPrevious = true;
  // Several cases put a good entry before the bad one. A stub that checked names while writing
  // would leave a.txt or ok.txt behind; the test demands that all names are checked first. The
  // long name is a single component of 296 + 4 = 300 bytes below sub. Messages are fragments,
  // since some end in an offset.
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"traversal in a record name", head16_ + FileRecord("a.txt", "a") + FileRecord("..\\escaped.txt", "x"),
       "unsafe name '..\\escaped.txt': '.' or '..' component"},
      {"a dot-dot lookalike", head16_ + FileRecord("a.txt", "a") + FileRecord(". .\\escaped.txt", "x"),
       "unsafe name '. .\\escaped.txt': '.' or '..' component"},
      {"three dots", head16_ + FileRecord("...\\escaped.txt", "x"), "unsafe name '...\\escaped.txt': '.' or '..' component"},
      {"one dot", head32_ + FileRecord("ZIP00001.zip", Zip({Stored("./a.txt", "x")}), 1),
       "unsafe name './a.txt': '.' or '..' component"},
      {"traversal in a ZIP entry", Long({Stored("ok.txt", "fine"), Stored("../escaped.txt", "x")}),
       "unsafe name '../escaped.txt': '.' or '..' component"},
      {"absolute name", head16_ + FileRecord("\\escaped.txt", "x"), "unsafe name '\\escaped.txt': absolute path"},
      {"drive name", head16_ + FileRecord("C:escaped.txt", "x"), "unsafe name 'C:escaped.txt': drive letter"},
      {"a name of 300 bytes", Long({Stored("ok.txt", "fine"), Stored("sub/" + std::string(296, 'n') + ".txt", "x")}),
       "...' in 'sub/nnnn"},
      {"overlapping entries", Long({Stored("a.txt", "alpha"), shared}),
       "damaged archive: entries 'a.txt' and 'b.txt' overlap"},
      {"unknown record kind", head16_ + FileRecord("a.txt", "a", 7), "unknown record kind 7 at offset"},
      {"name length of 0", head16_ + U32(3) + U32(0) + U16(0) + "abc", "record with an empty name at offset"},
      {"no support module", hostile::Head(ReadFile(fs::path(OutDir()) / "expvw.exe")) + FileRecord("a.txt", "a"),
       "damaged package: its first record is not a support module"},
  };
  for (const auto& c : cases) {
    // A drive is one only where the stub runs on Windows.
    if (std::string(c.name) == "drive name" && pack::HostNameRules() != pack::NameRules::kWindows)
      continue;
    SCOPED_TRACE(c.name);
    std::string pkg = Package(c.bytes);
    fs::remove_all(dir_ / "target");
    // The target lies one level deeper than usual, so that a name starting with a step upwards
    // would land in target, inside the test's own folder, where the check for escaped.txt looks.
    // The snapshot below must come after these folders are made, or they would count as a change.
    fs::create_directories(dir_ / "target" / "inner");
    auto before = Outside();
    RunResult r = Run(pkg, "--extract " + Quote(Path("target/inner")));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    // The first newline must also be the last character. For empty output both sides would be npos
    // and equal, so it is the message check above that rules out silence.
    EXPECT_EQ(r.output.find('\n'), r.output.size() - 1) << r.output;  // one line
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "target" / "inner"));
    EXPECT_FALSE(fs::exists(dir_ / "target" / "escaped.txt"));
    // A folder that is not there yet is not made for a refusal.
    RunResult fresh = Run(pkg, "--extract " + Quote(Path("target/fresh")));
    EXPECT_EQ(fresh.status, 1) << fresh.output;
    EXPECT_NE(fresh.output.find(c.message), std::string::npos) << fresh.output;
    EXPECT_FALSE(fs::exists(dir_ / "target" / "fresh"));
    // The check finds the same damage.
    EXPECT_EQ(Run(pkg, "--check").status, 1);
  }
}

TEST_F(Hostile, ADamagedEntryIsLeftOutNamedAndTheRestExtracted) {
  using namespace hostile;
  Entry badCrc = Stored("sub/bad.txt", "these bytes do not match");
  // One changed bit in the stored checksum leaves the structure and the data well formed, so the
  // damage shows only when the contents are read and summed.
  badCrc.crc ^= 1;
  Entry longer = Deflated("sub/bad.txt", std::string(70000, 'x'));
  // The data inflate to 70000 bytes while the header declares 100. Extraction has to notice the
  // excess instead of trusting the declared size.
  longer.size = 100;
  const struct {
    const char* what;
    Entry bad;
    std::string why;
  } cases[] = {
      {"a CRC that does not match", badCrc, "CRC mismatch"},
      {"an entry that inflates past its size", longer, "data longer than its declared size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The damaged entry stands between two good ones: last.txt arrives only if extraction carries
    // on after the failure, and its folder is the one the damaged file would have used.
    std::string pkg = Package(Long({Stored("first.txt", "first"), c.bad, Stored("sub/last.txt", "last")}));
    fs::remove_all(dir_ / "target");
    RunResult r = Run(pkg, "--extract " + Quote(Path("target")));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("hostile.exe: damaged: sub/bad.txt: entry 'sub/bad.txt': " + c.why + "\n"),
              std::string::npos)
        << r.output;
    // The sum covers only what was written: 5 bytes of "first" and 4 of "last" make 9.
    EXPECT_NE(r.output.find("extracted 2 files (9 bytes) into " + Path("target") + "; 1 damaged file not extracted\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(Tree(dir_ / "target"), (std::map<std::string, std::string>{
                                         {"first.txt", "first"}, {"sub/", ""}, {"sub/last.txt", "last"}}));
    // With --force, the file that is there stays when the new one is damaged.
    WriteFile(dir_ / "target" / "sub" / "bad.txt", "kept");
    RunResult forced = Run(pkg, "--extract " + Quote(Path("target")) + " --force");
    EXPECT_EQ(forced.status, 1) << forced.output;
    EXPECT_EQ(ReadFile(dir_ / "target" / "sub" / "bad.txt"), "kept");
    // The three entries from the first run and the kept bad.txt make four. A temporary file left
    // beside the target would raise the number.
    EXPECT_EQ(Tree(dir_ / "target").size(), 4u);
    EXPECT_NE(Run(pkg, "--check").output.find("damaged: sub/bad.txt: entry 'sub/bad.txt': " + c.why),
              std::string::npos);
  }
}

// Names outside ASCII, one the code page cannot hold: replaced with
// --force, a damaged one removed again, and no part file left behind.
TEST_F(Hostile, ForcedExtractReplacesAndRemovesNamesOutsideAscii) {
  using namespace hostile;
  // The u8 prefix fixes these bytes as UTF-8 whatever the compiler's own character set is.
  // Initialising std::string from such literals works up to C++17; from C++20 on they have the
  // type char8_t.
  const std::string greet = u8"Grüße.txt", deep = u8"日本/語.txt", bad = u8"日本.txt";
  Entry damaged = Stored(bad, "these bytes do not match");
  damaged.crc ^= 1;
  std::vector<Entry> entries = {Stored(greet, "neu"), Stored(deep, "tief"), damaged};
  // Bit 0x800 of the ZIP flags declares the entry's name to be UTF-8. Without it a reader may take
  // the bytes for an older code page and produce other names.
  for (Entry& e : entries) e.flags = 0x800;
  std::string pkg = Package(Long(entries));
  const fs::path target = dir_ / "target";
  // The names as the system holds them, in UTF-8.
  auto tree = [&] {
    // The keys are built with generic_u8string so that they can be compared with the UTF-8
    // literals on any system. As in the other trees, folders get a trailing slash and empty
    // contents.
    std::map<std::string, std::string> t;
    for (auto& e : fs::recursive_directory_iterator(target))
      t[fs::relative(e.path(), target).generic_u8string() + (e.is_directory() ? "/" : "")] =
          e.is_directory() ? "" : ReadFile(e.path());
    return t;
  };
  const std::map<std::string, std::string> extracted = {{greet, "neu"}, {u8"日本/", ""}, {deep, "tief"}};
  RunResult first = Run(pkg, "--extract " + Quote(Path("target")));
  EXPECT_EQ(first.status, 1) << first.output;
  EXPECT_NE(first.output.find("; 1 damaged file not extracted\n"), std::string::npos) << first.output;
  EXPECT_EQ(tree(), extracted);

  // On Windows a narrow string would be read in the code page, which cannot hold all of these
  // names; u8path converts them from UTF-8 instead.
  WriteFile(target / fs::u8path(greet), "alt");
  WriteFile(target / fs::u8path(deep), "alt");
  WriteFile(target / fs::u8path(bad), "kept");
  RunResult forced = Run(pkg, "--extract " + Quote(Path("target")) + " --force");
  EXPECT_EQ(forced.status, 1) << forced.output;
  EXPECT_EQ(forced.output.find("cannot replace"), std::string::npos) << forced.output;
  // Only the two replaced files count: 3 bytes of "neu" and 4 of "tief" make 7.
  EXPECT_NE(forced.output.find("extracted 2 files (7 bytes) into " + Path("target") + "; 1 damaged file not extracted\n"),
            std::string::npos)
      << forced.output;
  auto want = extracted;
  want[bad] = "kept";  // the file that is there stays when the new one is damaged
  EXPECT_EQ(tree(), want);
}

TEST_F(Hostile, NamesTheSystemCannotHoldAreExtractedUnderAVisibleReplacement) {
  using namespace hostile;
  const std::string colon = "Screenshot 12:30:00.png", newline = "two\nlines.txt";
  std::string pkg = Package(Long({Stored(colon, "png"), Stored(newline, "text"), Stored("plain.txt", "p")}));
  RunResult r = Run(pkg, "--extract " + Quote(Path("target")));
  ASSERT_EQ(r.status, 0) << r.output;
  std::string colonPath;
  // Whether a colon may stay in a file name depends on the host, so the expected path comes from
  // the same function and rules that decide it. The newline needs no such query: its replacement
  // is expected on every host.
  ASSERT_TRUE(pack::EntryPath(colon, pack::HostNameRules(), &colonPath, nullptr, nullptr));
  EXPECT_EQ(Tree(dir_ / "target"), (std::map<std::string, std::string>{
                                       {colonPath, "png"}, {"two_lines.txt", "text"}, {"plain.txt", "p"}}));
  EXPECT_NE(r.output.find("hostile.exe: extracted 'two\\nlines.txt' as 'two_lines.txt'\n"), std::string::npos)
      << r.output;
  // This branch runs only where the colon was replaced. Elsewhere the name is kept, no message
  // about it is due, and the summary counts one changed name instead of two.
  if (colonPath != colon) {
    EXPECT_EQ(colonPath, "Screenshot 12_30_00.png");
    EXPECT_NE(r.output.find("as 'Screenshot 12_30_00.png'"), std::string::npos) << r.output;
  }
  EXPECT_NE(r.output.find(colonPath == colon ? ", 1 name changed\n" : ", 2 names changed\n"), std::string::npos)
      << r.output;
  // The list shows them as they are extracted, and the check passes.
  RunResult list = Run(pkg, "--list");
  EXPECT_NE(list.output.find("  two_lines.txt  (stored as 'two\\nlines.txt')\n"), std::string::npos) << list.output;
  EXPECT_EQ(Run(pkg, "--check").output, "3 files, all intact\nnot signed\n");
}

TEST_F(Hostile, NamesThatWouldDriveTheTerminalNeverReachItRaw) {
  using namespace hostile;
  // The bytes E2 80 AE are U+202E, which makes a terminal show the following text from right to
  // left: "report", the mark and "txt.exe" would look like reportexe.txt. The other names carry
  // escape sequences and the bell character.
  const std::string title = "\x1b]0;owned\x07.txt", colour = "\x1b[31mred.txt",
                    bidi = "report\xe2\x80\xaetxt.exe", bell = "ding\x07.txt";
  Entry damaged = Stored("bad\x1b[2J.txt", "these bytes do not match");
  damaged.crc ^= 1;
  const std::string pkg = Package(Long({Stored(title, "t"), Stored(colour, "c"), Stored(bidi, "b"),
                                        Stored(bell, "d"), damaged}));
  const std::string refused = Path("refused.exe");
  WriteFile(refused, Long({Stored("../\x1b[31mup\xe2\x80\xae.txt", "x")}));
  fs::permissions(refused, fs::perms::owner_exec, fs::perm_options::add);
  const std::string records = Path("records.exe");
  // This package uses the short-name head, so the names stand directly in its records and reach
  // the output through --records.
  WriteFile(records, head16_ + FileRecord(title, "t") + FileRecord(bidi, "b"));
  fs::permissions(records, fs::perms::owner_exec, fs::perm_options::add);
  // The cases cover the separate ways a name gets printed: list, records, damage report, rename
  // message and refusal. The first one expects status 0 although its package has a damaged entry,
  // since listing does not report damaged contents.
  const struct {
    std::string package, args;
    int status;
    std::string seen;  // a line that shows the name escaped
  } cases[] = {
      {pkg, "--list", 0, "  report\\u202Etxt.exe\n"},
      {records, "--list --records", 0, "  \\x1B]0;owned\\x07.txt\n"},
      {pkg, "--check", 1, "damaged: bad_[2J.txt: entry 'bad\\x1B[2J.txt': CRC mismatch\n"},
      {pkg, "--extract " + Quote(Path("target")), 1, "extracted '\\x1B[31mred.txt' as '_[31mred.txt'\n"},
      {refused, "--extract " + Quote(Path("target2")), 1, "'../\\x1B[31mup\\u202E.txt'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = Run(c.package, c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.seen), std::string::npos) << r.output;
    // These three sequences are the raw forms of the control characters used above. None may
    // appear anywhere in the output, not just in the line that shows the escaped name.
    for (const char* raw : {"\x1b", "\x07", "\xe2\x80\xae"})
      EXPECT_EQ(r.output.find(raw), std::string::npos) << r.output;
  }
  // On the disk the four intact files are there, under the names the file
  // system holds.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(dir_ / "target")) files += e.is_regular_file() ? 1 : 0;
  // The package has five entries; the fifth has a wrong checksum and is left out.
  EXPECT_EQ(files, 4u);
}

// Sums of declared sizes never wrap: two entries of 2^63 bytes are more
// than any volume holds, never "0 bytes".
TEST_F(Hostile, TotalsOfHugeEntriesNeverWrap) {
  using namespace hostile;
  Entry a = Stored("a.bin", "a"), b = Stored("b.bin", "b");
  // In 64 bits, 2^63 + 2^63 = 2^64 wraps to 0, and a total of 0 would pass any test for free
  // space. The true sum is about 18.4 * 10^18 bytes, hence the 18.4 EB expected below.
  a.size64 = b.size64 = uint64_t{1} << 63;
  const std::string pkg = Package(Long({a, b}));
  RunResult list = Run(pkg, "--list");
  EXPECT_EQ(list.status, 0) << list.output;
  EXPECT_NE(list.output.find("\n2 files, 18.4 EB\n"), std::string::npos) << list.output;
  RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
  EXPECT_EQ(x.status, 1) << x.output;
  EXPECT_NE(x.output.find("refused: the files need 18.4 EB and the target's volume has "), std::string::npos)
      << x.output;
  // The space is checked before the target folder is created, so a refusal leaves no trace.
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(Hostile, DeviceNamesAreRefusedOnlyWhereTheyAreDevices) {
  using namespace hostile;
  // AUX is a reserved device name on Windows even with an extension and inside a folder. The
  // ordinary file ahead of it shows whether anything was written before the refusal.
  std::string pkg = Package(Long({Stored("notes.txt", "n"), Stored("sub/aux.txt", "a")}));
  RunResult r = Run(pkg, "--extract " + Quote(Path("target")));
  if (pack::HostNameRules() == pack::NameRules::kWindows) {
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_EQ(r.output, "hostile.exe: refused: unsafe name 'sub/aux.txt': device name; nothing was written\n");
    EXPECT_FALSE(fs::exists(dir_ / "target"));  // not even the folder is made
  } else {
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(Tree(dir_ / "target"),
              (std::map<std::string, std::string>{{"notes.txt", "n"}, {"sub/", ""}, {"sub/aux.txt", "a"}}));
  }
}


// The temporary folders of this process and the programs it runs go to
// folder while it lives.
class PrivateTemporaries {
 public:
  // The folder is created before the variables point to it, since programs expect their temporary
  // folder to exist. The variables are set in this process, and the programs started by Run
  // inherit them.
  explicit PrivateTemporaries(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      // The old value is copied into a string before the variable is changed, because the pointer
      // from getenv may not survive that. An unset variable is remembered as an empty string.
      old_.push_back(old ? old : "");
      plat::SetEnvironment(name, folder.string().c_str());
    }
  }
  ~PrivateTemporaries() {
    // The saved values stand in the order of kNames, so the same index pairs each value with its
    // variable.
    for (size_t k = 0; k < old_.size(); ++k) plat::SetEnvironment(kNames[k], old_[k].c_str());
  }

 private:
  // POSIX programs look at TMPDIR, Windows programs at TMP and TEMP; setting all three covers
  // both.
  static constexpr const char* kNames[] = {"TMPDIR", "TMP", "TEMP"};
  std::vector<std::string> old_;
};

// A support module's record damaged in transit is refused before anything
// is written or loaded: the module's seal of its own bytes no longer matches.
TEST_F(Hostile, ADamagedSupportModuleIsRefusedAndNeverLoaded) {
  using namespace hostile;
  // One kind of support module, with a function that wraps given module bytes in an otherwise
  // valid package. Intact, damaged and fake modules all go through the same function, so the
  // module's bytes are the only difference between the runs.
  struct Module {
    const char* name;
    std::function<std::string(const std::string&)> package;  // of the module's bytes
    bool checked;  // --check loads it too
  };
  const Module modules[] = {
      {"unpack.dll", [&](const std::string& m) { return Head(ReadFile(fs::path(OutDir()) / "expvw32.exe")) +
                                                   FileRecord("unpack.dll", m) + FileRecord("ZIP00001.zip", Zip({Stored("a.txt", "alpha")}), 1); },
       true},
      {"lzexpand.dlx", [&](const std::string& m) { return Head(ReadFile(fs::path(OutDir()) / "expvw.exe")) +
                                                     FileRecord("lzexpand.dlx", m) + FileRecord("a.txt", "alpha"); },
       false},
  };
  // bytes with count of them from at inverted.
  const auto flipped = [](std::string bytes, size_t at, size_t count) {
    // XOR with 0xff inverts every bit, so each byte touched is sure to change. The string is taken
    // by value, which leaves the caller's intact module as it was; at + count must not go past its
    // end.
    for (size_t k = at; k < at + count; ++k) bytes[k] = static_cast<char>(bytes[k] ^ 0xff);
    return bytes;
  };
  for (const Module& module : modules) {
    SCOPED_TRACE(module.name);
    const std::string sealed = ReadFile(fs::path(OutDir()) / module.name);
    // The offsets below subtract up to 9 from the size and take 8 bytes from the middle, so a
    // missing or tiny file has to stop the test here.
    ASSERT_GT(sealed.size(), 64u);
    const size_t n = sealed.size();
    // The seal is the last 8 bytes: 4 of magic, then 4 of CRC. So n - 9 is the last byte it
    // protects, n - 8 the first of the magic and n - 1 the last of the CRC. A module of 5 bytes
    // cannot hold a seal at all, which tests the length check.
    const struct {
      const char* what;
      std::string bytes;
    } cases[] = {
        {"its header", flipped(sealed, 0, 8)},
        {"its middle", flipped(sealed, n / 2, 8)},
        {"its last byte before the seal", flipped(sealed, n - 9, 1)},
        {"the seal's magic", flipped(sealed, n - 8, 1)},
        {"the seal's CRC", flipped(sealed, n - 1, 1)},
        {"cut short", sealed.substr(0, n / 2)},
        {"without its seal", sealed.substr(0, n - 8)},
        {"shorter than a seal", sealed.substr(0, 5)},
    };
    const std::string said = std::string("cannot use the package's ") + module.name + ": it is damaged";
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string pkg = Package(module.package(c.bytes));
      fs::remove_all(dir_ / "target");
      fs::remove_all(dir_ / "tmp");
      // The object must outlive the runs below, because its destructor restores the old variables.
      // Its folder was emptied just before, so whatever is found there later was left by these
      // runs.
      PrivateTemporaries tmp(dir_ / "tmp");
      RunResult r = Run(pkg, "--extract " + Quote(Path("target")));
      EXPECT_EQ(r.status, 1) << r.output;
      EXPECT_EQ(r.output, "hostile.exe: " + said + "\n");
      EXPECT_FALSE(fs::exists(dir_ / "target"));
      // For the short-name package --check does not need its module, so only the other kind must
      // report the damage there as well.
      if (module.checked) {
        RunResult check = Run(pkg, "--check");
        EXPECT_EQ(check.status, 1) << check.output;
        EXPECT_NE(check.output.find("damaged: " + said + "\n"), std::string::npos) << check.output;
      }
      // Any file or folder still present is a failure of its own, reported with its path.
      for (auto& e : fs::recursive_directory_iterator(dir_ / "tmp")) ADD_FAILURE() << e.path();
    }
    // Sealed but no module: the loader's reason names the record, never
    // the private copy.
    {
      // The checksum covers the 600 filler bytes and the 4 of magic, and is then appended to make
      // 608 bytes. This seal matches, so the module passes the damage check and is turned down
      // only by the system's loader.
      std::string fake = std::string(600, 'x') + "TVsl";
      const uint32_t crc = hostile::Crc(fake);
      fake += U32(crc);
      fs::remove_all(dir_ / "tmp");
      PrivateTemporaries tmp(dir_ / "tmp");
      RunResult r = Run(Package(module.package(fake)), "--extract " + Quote(Path("target")));
      EXPECT_EQ(r.status, 1) << r.output;
      const std::string loading = std::string("hostile.exe: cannot load the package's ") + module.name + ": ";
      // Only the start of the message is compared, because the reason after the colon comes from
      // the system and differs between platforms.
      EXPECT_EQ(r.output.rfind(loading, 0), 0u) << r.output;
      EXPECT_EQ(r.output.find(Path("tmp")), std::string::npos) << r.output;
      // The temporary path is searched for a second time with the platform's preferred separators,
      // since on Windows a message may spell it with backslashes.
      EXPECT_EQ(r.output.find((dir_ / "tmp").make_preferred().string()), std::string::npos) << r.output;
      for (auto& e : fs::recursive_directory_iterator(dir_ / "tmp")) ADD_FAILURE() << e.path();
    }
    // The module as built loads.
    fs::remove_all(dir_ / "target");
    // This is the control for the cases above: the same wrapping with an unchanged module extracts
    // normally, so the refusals came from the altered bytes and not from the package around them.
    RunResult r = Run(Package(module.package(sealed)), "--extract " + Quote(Path("target")));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ReadFile(dir_ / "target" / "a.txt"), "alpha");
  }

  // A package of the library's, its module damaged on the way.
  std::string pkg = ReadFile(LongPackage());
  const std::string module = ReadFile(fs::path(OutDir()) / "unpack.dll");
  // The module lies in the package byte for byte, so searching for its whole contents gives its
  // position. That must be asserted before the position is used as an index.
  const size_t at = pkg.find(module);
  ASSERT_NE(at, std::string::npos);
  // The package is checked once intact, so that the failure below can only come from the single
  // bit changed a third of the way into the module.
  ASSERT_EQ(Run(Package(pkg), "--check").status, 0);
  pkg[at + module.size() / 3] = static_cast<char>(pkg[at + module.size() / 3] ^ 0x40);
  PrivateTemporaries tmp(dir_ / "tmp");
  RunResult r = Run(Package(pkg), "--check");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("damaged: cannot use the package's unpack.dll: it is damaged\n"), std::string::npos)
      << r.output;
  for (auto& e : fs::recursive_directory_iterator(dir_ / "tmp")) ADD_FAILURE() << e.path();
}

}  // namespace
