// Extracting a ZIP payload in this process (the body of "unpack.dll"):
// damage refused before writing, renamed names, the later of two entries,
// times of files and folders.
#include "unzip.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform.h"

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
  // The map sorts by name, so the order in which the file system lists entries doesn't affect a
  // comparison.
  std::map<std::string, std::string> t;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    t[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ReadFile(e.path());
  }
  return t;
}

// Sets the number of workers an extraction uses while it lives (0: the
// processors').
class Jobs {
 public:
  explicit Jobs(unsigned n) { plat::SetEnvironment("TRALVO_JOBS", n ? std::to_string(n).c_str() : ""); }
  // Clears the variable and doesn't bring back an earlier value. Copying is ruled out below, since
  // the copy's end would clear the setting while the first object still lives.
  ~Jobs() { plat::SetEnvironment("TRALVO_JOBS", ""); }
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
};

// Every file below root with its bytes and modification time; folders with a
// trailing '/', and the time of dated only (the others have the time they
// were made).
std::map<std::string, std::pair<std::string, int64_t>> TimedTree(const fs::path& root, const std::string& dated) {
  std::map<std::string, std::pair<std::string, int64_t>> t;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    int64_t time = 0;
    plat::PathModTime(e.path().string().c_str(), &time);
    // The times of the other folders depend on when the test ran, so they become 0. Without that,
    // the trees of two runs could differ although the extraction did the same.
    if (e.is_directory() && rel != dated) time = 0;
    t[e.is_directory() ? rel + "/" : rel] = {e.is_directory() ? "" : ReadFile(e.path()), time};
  }
  return t;
}

// Records what an extraction reports. calls holds plain function pointers and this object's own
// address as their context, so a Notices must stay where it was built for as long as calls is in
// use.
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
                       // Announced before it is made (make), then while it is written
                       // (start); the first two on several threads at once.
                       Notices* self = static_cast<Notices*>(c);
                       // Several workers may append at once, so the vector needs the lock. The
                       // tests read writing without it, after the extraction has returned.
                       std::lock_guard<std::mutex> hold(self->lock);
                       // The number tells the stage: 3 is "make", 0 is "start" and other values
                       // are "done".
                       self->writing.push_back((done == 3 ? "make " : done ? "done " : "start ") + std::string(path));
                     }};
  std::vector<std::string> writing;
  std::mutex lock;
};

// Runs UnpackZip against a fresh target/ folder and keeps its totals, its reason and its notices
// for the test to check.
class Unzip : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    fs::create_directories(dir_ / "target");
  }
  // Unpacks zip (written into a bigger file, as a package holds it) into target/.
  bool Unpack(const std::string& zip, bool force = false) {
    // "HEAD" is 4 bytes long, which is the offset passed below. "TAIL" makes sure that the end of
    // the archive is taken from the given size and not from the end of the file.
    WriteFile(dir_ / "p.bin", "HEAD" + zip + "TAIL");
    // Totals and reason start anew with each call, but notices_ does not: a test that unpacks more
    // than once finds the lines of all its calls unless it clears them.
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
  Jobs one(1);  // the order of the announcements below is one worker's
  ASSERT_TRUE(Unpack(Zip({Stored("a.txt", "alpha"), Stored("sub/", ""), Deflated("sub/b.txt", std::string(5000, 'b')),
                          Stored("empty/", "")})))
      << why_;
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{
                          {"a.txt", "alpha"}, {"sub/", ""}, {"sub/b.txt", std::string(5000, 'b')}, {"empty/", ""}}));
  EXPECT_EQ(totals_.files, 2u);
  EXPECT_EQ(totals_.folders, 2u);
  // 5 bytes of "alpha" and 5000 of b.txt. The last progress report must reach the same sum.
  EXPECT_EQ(totals_.bytes, 5005u);
  EXPECT_EQ(notices_.lastDone, 5005u);
  EXPECT_EQ(notices_.lastTotal, 5005u);
  // Each file is announced while it is written, so that an interrupt can remove it.
  const std::string t = Path("target");
  // Folders are not announced: the two files give three lines each, and sub/ and empty/ none.
  EXPECT_EQ(notices_.writing, (std::vector<std::string>{"make " + t + "/a.txt", "start " + t + "/a.txt",
                                                         "done " + t + "/a.txt", "make " + t + "/sub/b.txt",
                                                         "start " + t + "/sub/b.txt", "done " + t + "/sub/b.txt"}));
}

TEST_F(Unzip, RefusesDamageBeforeWritingAndSaysWhy) {
  Entry shared = Deflated("b.bin", std::string(100000, 0));
  // Both entries point at one stream, so the same stored bytes would be unpacked twice under two
  // names. The overlap itself is the reason for the refusal.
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
    // Each case starts with an empty target, so that what an earlier one left can't be taken for
    // the result of this one.
    fs::remove_all(dir_ / "target");
    fs::create_directories(dir_ / "target");
    EXPECT_FALSE(Unpack(c.zip));
    EXPECT_EQ(why_, c.reason);
    // A refused name or layout writes nothing; a bad stream leaves no file of its own.
    auto t = Target();
    EXPECT_EQ(t.count("long.bin") + t.count("escaped.txt") + t.count("b.bin"), 0u);
    // From target/, "a/../../escaped.txt" leads back to target/ and then one level up, to this
    // very path.
    EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
  }
}

TEST_F(Unzip, ADamagedEntryIsLeftOutAndNamedAndTheRestExtracted) {
  Entry longer = Deflated("sub/long.bin", std::string(70000, 'x'));
  // The stream yields 70000 bytes where 1000 are declared, so the surplus shows only while
  // inflating, after the file has been started.
  longer.size = 1000;  // inflates past what it declares
  Entry badCrc = Stored("crc.txt", "not what was stored");
  // One flipped bit makes the stored checksum wrong while the data stays readable, so the damage
  // is known only once the whole entry has been read.
  badCrc.crc ^= 1;
  EXPECT_FALSE(Unpack(Zip({Stored("first.txt", "1"), longer, badCrc, Stored("sub/last.txt", "22")})));
  EXPECT_EQ(why_, "2 files damaged, not extracted");
  EXPECT_EQ(notices_.lines, (std::vector<std::string>{
                                "damaged: sub/long.bin: entry 'sub/long.bin': data longer than its declared size",
                                "damaged: crc.txt: entry 'crc.txt': CRC mismatch"}));
  // sub/ has no entry of its own: it is there because sub/last.txt needs it.
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"first.txt", "1"}, {"sub/", ""}, {"sub/last.txt", "22"}}));
  // The totals count what was written, the damaged files apart.
  EXPECT_EQ(totals_.files, 2u);
  // One byte of first.txt and two of sub/last.txt; what was written of the damaged files isn't
  // counted.
  EXPECT_EQ(totals_.bytes, 3u);
  EXPECT_EQ(totals_.damaged, 2u);
}

TEST_F(Unzip, NamesTheFileSystemCannotHoldAreExtractedRenamedAndReported) {
  const std::string colon = "Shot 12:30:00.png", newline = "two\nlines.txt";
  ASSERT_TRUE(Unpack(Zip({Stored(colon, "png"), Stored(newline, "text"), Stored("plain.txt", "p")}))) << why_;
  std::string colonPath, newlinePath;
  // Whether a colon can stay depends on the host, so the expected path comes from the same check
  // the extraction uses. A newline is replaced under either set of rules, as the fixed name below
  // shows.
  ASSERT_TRUE(pack::EntryPath(colon, pack::HostNameRules(), &colonPath, nullptr, nullptr));
  ASSERT_TRUE(pack::EntryPath(newline, pack::HostNameRules(), &newlinePath, nullptr, nullptr));
  EXPECT_EQ(newlinePath, "two_lines.txt");
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{
                          {colonPath, "png"}, {"two_lines.txt", "text"}, {"plain.txt", "p"}}));
  // Where the colon may stay, only the newline name was renamed. Elsewhere both were.
  EXPECT_EQ(totals_.renamed, colonPath == colon ? 1u : 2u);
  // Searched for and not compared as a whole list, because on some hosts the colon name adds a
  // line of its own.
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
  // a.txt comes first in the archive and is still missing, which shows that the existing files are
  // looked for before the first write.
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"b.txt", "mine"}}));
  ASSERT_TRUE(Unpack(zip, true)) << why_;
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "b"}}));
}

TEST_F(Unzip, AForcedReplacementThatFailsKeepsTheFileThatWasThere) {
  WriteFile(dir_ / "target" / "b.txt", "mine");
  // The checksum fails only after the data has been read, when a direct overwrite would already
  // have destroyed "mine".
  Entry bad = Stored("b.txt", "theirs");
  bad.crc ^= 1;
  EXPECT_FALSE(Unpack(Zip({Stored("a.txt", "a"), bad}), true));
  EXPECT_EQ(why_, "1 file damaged, not extracted");
  EXPECT_EQ(notices_.lines, std::vector<std::string>{"damaged: b.txt: entry 'b.txt': CRC mismatch"});
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "mine"}}));
  // The new file was written beside the old one, and announced under that name.
  ASSERT_EQ(notices_.writing.size(), 6u);
  EXPECT_NE(notices_.writing[3].find("/.b.txt.part"), std::string::npos) << notices_.writing[3];
  EXPECT_TRUE(Unpack(Zip({Stored("b.txt", "theirs")}), true)) << why_;
  EXPECT_EQ(Target(), (std::map<std::string, std::string>{{"a.txt", "a"}, {"b.txt", "theirs"}}));
}

TEST_F(Unzip, FileAndFolderTimesAreRestoredFoldersAfterTheirContents) {
  Entry folder = Stored("sub/", "");
  // A DOS date packs the years since 1980 from bit 9, the month from bit 5 and the day below: 21
  // << 9 | 2 << 5 | 3 is 10819.
  folder.dosDate = static_cast<uint16_t>((2001 - 1980) << 9 | 2 << 5 | 3);  // 3 Feb 2001
  // DOS time counts seconds in steps of two, so 15 stands for 30 seconds.
  folder.dosTime = static_cast<uint16_t>(10 << 11 | 20 << 5 | 15);            // 10:20:30
  Entry file = Stored("sub/deeper/a.txt", "a");
  file.dosDate = static_cast<uint16_t>((2010 - 1980) << 9 | 6 << 5 | 7);
  Entry deeper = Stored("sub/deeper/", "");
  deeper.dosDate = static_cast<uint16_t>((1999 - 1980) << 9 | 12 << 5 | 31);
  // The folders come before their contents. Making deeper/ changes the time of sub/, and writing
  // a.txt that of deeper/, so the folder times hold only if they are set after everything inside
  // has been made.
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

// A package of many files in folders large and small: its own folder's
// files, a renamed name, two of one name, damaged entries and times.
std::vector<Entry> ManyFiles() {
  std::vector<Entry> entries;
  for (int i = 0; i < 260; ++i) {
    // The first 100 files share big/ and the other 160 are spread over f0 to f6: file 108 goes to
    // f3/deep (108 % 7 = 3) and file 201 to f5/deep (201 % 7 = 5).
    const std::string folder = i < 100 ? "big/" : "f" + std::to_string(i % 7) + "/deep/";
    const std::string data(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26));
    // Every third file is stored and the rest are deflated. The sizes run from 0, for file 0, to
    // below 3000 bytes.
    Entry e = i % 3 ? Deflated(folder + "n" + std::to_string(i) + ".txt", data)
                    : Stored(folder + "n" + std::to_string(i) + ".txt", data);
    // Days stop at 28, so each date exists in whichever month it falls.
    e.dosDate = static_cast<uint16_t>((2000 + i % 20 - 1980) << 9 | (1 + i % 12) << 5 | (1 + i % 28));
    e.dosTime = static_cast<uint16_t>((i % 24) << 11 | (i % 60) << 5);
    // One damaged entry of each kind: 40 is deflated (40 % 3 = 1) and 201 is stored (201 % 3 = 0).
    if (i == 40 || i == 201) e.crc ^= 1;  // damaged
    entries.push_back(e);
  }
  entries.push_back(Stored("big/two\nlines.txt", "renamed"));
  // Has the same name as file 108 of the loop, so that earlier entry is the one left out.
  entries.push_back(Stored("f3/deep/n108.txt", "the later one"));
  Entry folder = Stored("f2/", "");
  folder.dosDate = static_cast<uint16_t>((2003 - 1980) << 9 | 3 << 5 | 3);
  entries.push_back(folder);
  return entries;
}

TEST_F(Unzip, ManyFilesGiveTheSameTreeBytesTimesAndMessagesForAnyNumberOfWorkers) {
  const std::string zip = Zip(ManyFiles());
  struct Result {
    std::map<std::string, std::pair<std::string, int64_t>> tree;
    std::vector<std::string> lines;
    std::string why;
    uint64_t files, folders, bytes, damaged, renamed, shown;
  };
  std::vector<Result> results;
  for (unsigned jobs : {1u, 3u, 16u}) {
    SCOPED_TRACE("workers: " + std::to_string(jobs));
    Jobs set(jobs);
    fs::remove_all(dir_ / "target");
    fs::create_directories(dir_ / "target");
    // Unpack doesn't clear the notices, and without this the second round would compare the lines
    // of two runs with those of one.
    notices_.lines.clear();
    notices_.writing.clear();
    notices_.lastDone = 0;
    EXPECT_FALSE(Unpack(zip));
    results.push_back(Result{TimedTree(dir_ / "target", "f2"), notices_.lines, why_, totals_.files, totals_.folders,
                             totals_.bytes, totals_.damaged, totals_.renamed, notices_.lastDone});
    // Every file is announced before it is made, once made and once whole or gone.
    EXPECT_EQ(notices_.writing.size(), 3 * (260u + 1u));
  }
  const Result& one = results[0];
  EXPECT_EQ(one.why, "2 files damaged, not extracted");
  // The notices in plan order: the name left out, the rename, then the damage.
  EXPECT_EQ(one.lines, (std::vector<std::string>{
                           "left out 'f3/deep/n108.txt': a later entry has the same name",
                           "extracted 'big/two\nlines.txt' as 'big/two_lines.txt'",
                           "damaged: big/n40.txt: entry 'big/n40.txt': CRC mismatch",
                           "damaged: f5/deep/n201.txt: entry 'f5/deep/n201.txt': CRC mismatch"}));
  // 261 planned files less the two damaged ones.
  EXPECT_EQ(one.files, 259u);
  EXPECT_EQ(one.tree.count("big/n40.txt") + one.tree.count("f5/deep/n201.txt"), 0u);
  EXPECT_EQ(one.tree.at("f3/deep/n108.txt").first, "the later one");
  EXPECT_EQ(one.tree.at("f2/").second, pack::zipfmt::UnixFromDos(static_cast<uint16_t>((2003 - 1980) << 9 | 3 << 5 | 3), 0));
  // The run with one worker is the measure. The notices are compared in order too, so workers that
  // finish in another order must not change the order of the messages.
  for (size_t i = 1; i < results.size(); ++i) {
    SCOPED_TRACE("result " + std::to_string(i));
    const Result& r = results[i];
    EXPECT_EQ(r.tree, one.tree);
    EXPECT_EQ(r.lines, one.lines);
    EXPECT_EQ(r.why, one.why);
    EXPECT_EQ(std::vector<uint64_t>({r.files, r.folders, r.bytes, r.damaged, r.renamed, r.shown}),
              std::vector<uint64_t>({one.files, one.folders, one.bytes, one.damaged, one.renamed, one.shown}));
  }
}

// Fails every write of data that begins with "FAIL".
int64_t FailMarkedWrite(plat::FileHandle h, const void* buf, uint32_t size) {
  // The size is tested first, so that a write shorter than the mark isn't read past its end.
  if (size >= 4 && std::string(static_cast<const char*>(buf), 4) == "FAIL") return -1;
  return plat::DefaultSys().write(h, buf, size);
}

TEST_F(Unzip, AFileThatCannotBeWrittenStopsTheExtractionThereForAnyNumberOfWorkers) {
  std::vector<Entry> entries;
  for (int i = 0; i < 200; ++i)
    entries.push_back(Stored("f" + std::to_string(i / 20) + "/n" + std::to_string(i) + ".txt",
                             i == 123 ? "FAIL here" : "file " + std::to_string(i)));
  const std::string zip = Zip(entries);
  for (unsigned jobs : {1u, 16u}) {
    SCOPED_TRACE("workers: " + std::to_string(jobs));
    Jobs set(jobs);
    fs::remove_all(dir_ / "target");
    fs::create_directories(dir_ / "target");
    // The table of system calls is shared by the whole process. It is put back straight after the
    // extraction, before the first check, so that neither the checks nor later tests run with the
    // failing write.
    const plat::SysTable saved = plat::Sys();
    plat::Sys().write = FailMarkedWrite;
    const bool ok = Unpack(zip);
    plat::Sys() = saved;
    EXPECT_FALSE(ok);
    // Only the beginning is compared, since the rest of the message depends on the system's error.
    // File 123 lies in f6 because 123 / 20 is 6.
    EXPECT_EQ(why_.rfind("cannot write " + Path("target") + "/f6/n123.txt: ", 0), 0u) << why_;
    // What came before it in the package is there, nothing after it, and no part of it.
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 123; ++i)
      expected["f" + std::to_string(i / 20) + "/n" + std::to_string(i) + ".txt"] = "file " + std::to_string(i);
    // All ten folders are expected, f7 to f9 empty, although the extraction stops in f6. With
    // several workers, files after 123 may have been under way and must not remain.
    for (int f = 0; f < 10; ++f) expected["f" + std::to_string(f) + "/"] = "";
    EXPECT_EQ(Target(), expected);
    // Files 0 to 122, the same count for one worker as for sixteen.
    EXPECT_EQ(totals_.files, 123u);
  }
}

}  // namespace
