// The archive library's entries: archives other readers accept, the same
// bytes for any number of workers, bad requests and faults that change
// nothing, adding, concurrent updates, recursion, wildcards, storing, names
// that never share an entry.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "pack/pack_test_util.h"
#include "zipformat.h"

namespace {

using namespace pack_test;
using testing_support::Scratch;

// Tests run real jobs in the scratch folder dir_ and then read the archive back twice over:
// Entries gives names and contents, Listed gives what the archive records about each entry, such
// as method, sizes, offset and time.
class Pack : public Scratch {
 protected:
  // The entries of archive as pack's reader lists them, by name.
  std::map<std::string, pack::ZipEntry> Listed(const std::string& archive) {
    // Open takes the whole file as the archive, from offset 0 to its end, and TestAll then checks
    // the entries' data. Both are EXPECT, so a broken archive fails the test but still returns
    // whatever was listed.
    pack::ZipReader r;
    std::string why;
    EXPECT_TRUE(r.Open(archive.c_str(), 0, pack::kToEnd, &why)) << why;
    EXPECT_TRUE(r.TestAll(&why)) << why;
    // Keyed by name, so two entries of one name would collapse into one here. Comparing the size
    // of this map with the expected count therefore also catches missing names.
    std::map<std::string, pack::ZipEntry> byName;
    for (const pack::ZipEntry& e : r.Entries()) byName[e.name] = e;
    return byName;
  }
  // name -> bytes, read by Python where host programs run, else by pack's reader.
  std::map<std::string, std::string> Entries(const std::string& archive) {
    // Starts false, so a reader that gives up without setting it fails the test instead of passing
    // an empty map off as an empty archive.
    bool ok = false;
    auto entries = HostToolsRun() ? PythonZipEntries(archive, &ok) : ReaderEntries(archive, &ok);
    EXPECT_TRUE(ok) << archive;
    return entries;
  }
};

// ------------------------------------------------------------ interop
// Under an emulator the host's readers cannot be started: pack's own reader
// stands in for Python, and Info-ZIP's test is left out.

TEST_F(Pack, TreeReadsBackThroughInfoZipPythonAndOurReader) {
  // The sizes put files on both sides of the 1 MiB piece: big.txt and noise.jpg take several
  // pieces, the others fit in one, and zero.bin has no data at all. The literal in the non-ASCII
  // name is split because the e after \x9F would otherwise be read as another hex digit.
  const std::map<std::string, std::string> files = {
      {"src/a.txt", TextBytes(300000, 1)},
      {"src/zero.bin", ""},
      {"src/gr\xC3\xBC\xC3\x9F" "e.txt", "non-ASCII name"},
      {"src/sub/big.txt", TextBytes(3 * 1024 * 1024 + 17, 2)},
      {"src/sub/noise.jpg", "\xFF\xD8\xFF\xE0" + RandomBytes(2500000, 3)},
      {"src/sub/small.jpg", RandomBytes(100000, 4)},
  };
  // Names made through the wide calls where the system has them: on Win32
  // a name need not fit the code page, and pack stores it in UTF-8.
  for (auto& f : files) {
    // Cuts the name at its last slash, so "src/sub/big.txt" makes "src/sub". A folder that is
    // already there is no error.
    fs::create_directories(dir_ / f.first.substr(0, f.first.rfind('/')));
    std::ofstream(dir_ / fs::u8path(f.first), std::ios::binary) << f.second;
  }
  // Nothing inside it would bring this folder into the archive, so it shows that a folder gets an
  // entry of its own.
  fs::create_directories(dir_ / "src" / "empty");
  // The request names "src" relative to the current folder, and the entry names checked below
  // start there.
  fs::current_path(dir_);

  Request req(Path("out.zip"), {"src"});
  ASSERT_EQ(req.Run(), pack::kOk);
  if (HostToolsRun()) {
    EXPECT_TRUE(UnzipTest(Path("out.zip")));
  }
  std::map<std::string, std::string> want = files;
  // Folders read back as names ending in a slash with no content. The folder named in the request
  // has an entry too, which makes nine in all: six files and three folders.
  want["src/"] = want["src/empty/"] = want["src/sub/"] = "";
  EXPECT_EQ(Entries(Path("out.zip")), want);

  auto listed = Listed(Path("out.zip"));
  ASSERT_EQ(listed.size(), want.size());
  EXPECT_TRUE(listed["src/empty/"].folder);
  // Every name is UTF-8, and flagged so.
  for (auto& e : listed) EXPECT_TRUE(e.second.utf8) << e.first;
  // The choice is checked for both sizes of random data: 2,500,000 bytes go in as pieces and
  // 100,000 as one whole entry, and both must end up stored, while repetitive text is deflated.
  EXPECT_EQ(listed["src/sub/big.txt"].method, pack::zipfmt::kMethodDeflate);
  EXPECT_EQ(listed["src/sub/noise.jpg"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["src/sub/small.jpg"].method, pack::zipfmt::kMethodStore);
  int64_t mtime = 0;
  // The time is compared exactly with what the platform layer reports for the file, so any
  // rounding on its way into or out of the archive would fail here.
  ASSERT_TRUE(plat::PathModTime(Path("src/a.txt").c_str(), &mtime));
  EXPECT_EQ(listed["src/a.txt"].modTime, mtime);
}

TEST_F(Pack, MoreThan65535EntriesGetZip64EndRecords) {
  if (testing_support::Emulated())
    GTEST_SKIP() << "65600 files take minutes under the emulator; the native builds run this";
  // The classic end record counts entries in 16 bits, so 65,535 is the largest number it can hold;
  // 65,600 forces the Zip64 records.
  const size_t n = 65600;
  fs::create_directories(dir_ / "many");
  // Each temporary stream creates an empty file and closes it at the end of the statement, so no
  // handles pile up over 65,600 rounds.
  for (size_t i = 0; i < n; ++i) std::ofstream(dir_ / "many" / std::to_string(i));
  fs::current_path(dir_ / "many");

  // The files are called "0", "1" and so on, without a dot, yet "*.*" has to match every one. The
  // archive lies outside "many", so it cannot be among the matches.
  Request req(Path("many.zip"), {"*.*"});
  ASSERT_EQ(req.Run(), pack::kOk);
  // The host tools are called without asking HostToolsRun, since an emulated run has already left
  // the test above.
  EXPECT_TRUE(UnzipTest(Path("many.zip")));
  bool ok = false;
  EXPECT_EQ(PythonZipEntries(Path("many.zip"), &ok).size(), n);
  EXPECT_TRUE(ok);
  pack::ZipReader r;
  std::string why;
  ASSERT_TRUE(r.Open(Path("many.zip").c_str(), 0, pack::kToEnd, &why)) << why;
  EXPECT_EQ(r.Entries().size(), n);
}

// ------------------------------------------------------------ bad requests

// Callbacks have the entries' calling convention (__stdcall on Win32).
int PACK_CALL CancelAfterFirst(uint32_t done) { return done >= 1 ? 1 : 0; }
// A progress callback gets nothing but the count, so what it sees has to go into a global. A test
// that uses this one clears it first.
std::vector<uint32_t> gSeen;
int PACK_CALL RecordProgress(uint32_t done) {
  gSeen.push_back(done);
  // Zero lets the job go on; a nonzero result, as from CancelAfterFirst, cancels it.
  return 0;
}

// Every case runs against the same folder and must leave it exactly as it was, so the cases do not
// depend on their order. Requests add to an existing archive unless a case sets kAdd to 0.
TEST_F(Pack, BadRequestsGiveTheirCodeAndLeaveNothingBehind) {
  WriteFile(dir_ / "a.txt", "alpha");
  WriteFile(dir_ / "b.txt", "bravo");
  WriteFile(dir_ / "junk.zip", "not an archive");
  {
    Request first(Path("old.zip"), {Path("a.txt")});
    ASSERT_EQ(first.Run(), pack::kOk);
  }
  const struct {
    const char* what;
    std::string archive;
    std::vector<std::string> names;
    // Applied to a well-formed request just before it runs, to spoil a single word of it; null
    // when the archive path or the names are already the bad part.
    void (*change)(Request*);
    uint32_t code;
  } cases[] = {
      {"wrong version", Path("old.zip"), {Path("b.txt")},
       [](Request* r) { r->words[pack::kPackVersion] += 1; }, pack::kErrVersion},
      {"no names", Path("old.zip"), {Path("b.txt")},
       [](Request* r) { r->words[pack::kNameCount] = 0; }, pack::kErrRequest},
      {"level past 9", Path("old.zip"), {Path("b.txt")},
       [](Request* r) { r->words[pack::kLevel] = 10; }, pack::kErrRequest},
      {"missing file", Path("old.zip"), {Path("b.txt"), Path("missing.txt")}, nullptr,
       pack::kErrNotFound},
      {"wildcard matching nothing", Path("old.zip"), {Path("*.none")}, nullptr, pack::kErrNotFound},
      // The walk fails after the pipeline has packed what it found first.
      {"missing file, creating afresh", Path("new.zip"), {Path("b.txt"), Path("missing.txt")},
       [](Request* r) { r->words[pack::kAdd] = 0; }, pack::kErrNotFound},
      {"archive folder missing", Path("nofolder/new.zip"), {Path("b.txt")}, nullptr, pack::kErrCreate},
      {"archive path is a folder", dir_.string(), {Path("b.txt")}, nullptr, pack::kErrCreate},
      {"existing file is not a ZIP", Path("junk.zip"), {Path("b.txt")}, nullptr, pack::kErrNotZip},
      {"not a ZIP, creating afresh", Path("junk.zip"), {Path("b.txt")},
       [](Request* r) { r->words[pack::kAdd] = 0; }, pack::kErrNotZip},
      {"cancel", Path("old.zip"), {Path("b.txt")},
       [](Request* r) { r->words[pack::kProgress] = reinterpret_cast<PackWord>(&CancelAfterFirst); },
       pack::kErrCancelled},
      {"cancel, creating afresh", Path("new.zip"), {Path("b.txt")},
       [](Request* r) { r->words[pack::kProgress] = reinterpret_cast<PackWord>(&CancelAfterFirst); },
       pack::kErrCancelled},
  };
  // Taken once, after all the set-up. A file left behind by one case therefore fails that case and
  // also those that follow.
  const auto before = Snapshot(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the two cancel cases the callback lets count 0 pass and stops at count 1. Creating
    // new.zip with one file, that is after its only entry is finished, so even a job with nothing
    // left to pack must not put its archive in place.
    Request r(c.archive, c.names);
    if (c.change) c.change(&r);
    EXPECT_EQ(r.Run(), c.code);
    EXPECT_EQ(Snapshot(dir_), before);
  }
  // A null request has to be turned down with a code like any other bad one, before a word of it
  // is read.
  EXPECT_EQ(ZipDllExec(nullptr), pack::kErrRequest);
}

// Faults injected through the platform's system table, one at a time.
int64_t FailingWrite(plat::FileHandle, const void*, uint32_t) { return -1; }
// Stands for memory running out from the first request on, unlike CountedAlloc further down, which
// fails a single chosen call.
void* FailingAlloc(size_t) { return nullptr; }
bool FailingRename(const char*, const char*) { return false; }

// The job adds a 3 MiB file to an archive that already exists, so each fault strikes while there
// is something to lose.
TEST_F(Pack, SystemFaultsLeaveTheOldArchiveIntact) {
  WriteFile(dir_ / "a.txt", "alpha");
  WriteFile(dir_ / "b.txt", TextBytes(3 * 1024 * 1024, 11));
  ASSERT_EQ(Request(Path("old.zip"), {Path("a.txt")}).Run(), pack::kOk);
  const struct {
    const char* what;
    void (*inject)(plat::SysTable* t);
    uint32_t code;
  } cases[] = {
      {"write fails", [](plat::SysTable* t) { t->write = FailingWrite; }, pack::kErrWrite},
      {"allocation fails", [](plat::SysTable* t) { t->alloc = FailingAlloc; }, pack::kErrMemory},
      {"rename fails", [](plat::SysTable* t) { t->rename = FailingRename; }, pack::kErrWrite},
  };
  const auto before = Snapshot(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table is shared by the whole process and Sys() gives a reference to it, so the copy is
    // what allows the injected function to be taken out again.
    const plat::SysTable saved = plat::Sys();
    c.inject(&plat::Sys());
    uint32_t rc = Request(Path("old.zip"), {Path("b.txt")}).Run();
    // Put back before any check, because an EXPECT or the snapshot should not run with a failing
    // system call still in place.
    plat::Sys() = saved;
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

TEST_F(Pack, ProgressCountsEntriesBeforeTheFirstAndAfterEach) {
  // The list is global and would otherwise still hold the counts of an earlier test.
  gSeen.clear();
  WriteFile(dir_ / "t" / "a.txt", "a");
  WriteFile(dir_ / "t" / "b.txt", "b");
  Request r(Path("p.zip"), {Path("t")});
  r.words[pack::kProgress] = reinterpret_cast<PackWord>(&RecordProgress);
  ASSERT_EQ(r.Run(), pack::kOk);
  EXPECT_EQ(gSeen, (std::vector<uint32_t>{0, 1, 2, 3}));  // t/, t/a.txt, t/b.txt
}

// What a progress call sees: the count, the bytes written so far, the thread.
struct ProgressCall {
  // Entries finished when the call came. Calls made in the middle of a large entry repeat the
  // number of the call before.
  uint32_t done;
  // The running total of the platform layer, so only the difference between two calls means
  // anything, not the value itself.
  uint64_t written;
  uint32_t thread;
};
std::vector<ProgressCall> gCalls;
// Index of the call that cancels, counted from 0; -1 matches no call, so the job runs to its end.
int gCancelAtCall = -1;
int PACK_CALL RecordCall(uint32_t done) {
  gCalls.push_back(ProgressCall{done, plat::BytesWritten(), plat::ThreadId()});
  // The call has just been appended, so size minus one is its own index: with gCancelAtCall at 4
  // the fifth call returns 1.
  return static_cast<int>(gCalls.size()) - 1 == gCancelAtCall ? 1 : 0;
}

// A large entry reports each of its pieces with the count unchanged, on the
// caller's thread, while the archive's bytes grow; a cancel there stops the
// job mid-entry and leaves the old archive as it was.
TEST_F(Pack, ProgressFollowsTheBytesOfALargeEntryAndCancelsMidEntry) {
  WriteFile(dir_ / "t" / "a.txt", "a");
  // 3.5 MiB makes three full pieces of 1 MiB and a half one. Random bytes are stored rather than
  // deflated, so each full piece adds at least 1 MiB to the archive, which the growth check below
  // relies on.
  WriteFile(dir_ / "t" / "big.bin", RandomBytes(3 * 1024 * 1024 + 512 * 1024, 19));
  WriteFile(dir_ / "t" / "c.txt", "c");
  Request r(Path("p.zip"), {Path("t")});
  r.words[pack::kProgress] = reinterpret_cast<PackWord>(&RecordCall);
  gCalls.clear();
  gCancelAtCall = -1;
  ASSERT_EQ(r.Run(), pack::kOk);
  std::vector<uint32_t> counts;
  for (const ProgressCall& c : gCalls) counts.push_back(c.done);
  // t/, t/a.txt, three pieces of t/big.bin before its last, t/big.bin, t/c.txt
  EXPECT_EQ(counts, (std::vector<uint32_t>{0, 1, 2, 2, 2, 2, 3, 4}));
  for (size_t i = 0; i < gCalls.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gCalls[i].thread, plat::ThreadId());
    // Calls 3 to 5 are the three piece reports. Each is compared with the call before it, and for
    // call 3 that is the one made after t/a.txt.
    if (i >= 3 && i <= 5) {
      EXPECT_GE(gCalls[i].written, gCalls[i - 1].written + 1024 * 1024);
    }
  }
  // Gives the second run an entry the first archive lacks, so a job that finished in spite of the
  // cancel would leave a visibly different p.zip.
  WriteFile(dir_ / "t" / "d.txt", "d");
  const auto before = Snapshot(dir_);
  gCalls.clear();
  gCancelAtCall = 4;  // after big.bin's second piece
  // The same request runs again, now with p.zip in place, so this is an update of an existing
  // archive and not a first creation.
  EXPECT_EQ(r.Run(), pack::kErrCancelled);
  EXPECT_EQ(Snapshot(dir_), before);
}

// ------------------------------------------------------------ add, recurse, wildcards

TEST_F(Pack, AddingReplacesSameNamesAndKeepsTheRest) {
  WriteFile(dir_ / "a.txt", "one");
  WriteFile(dir_ / "b.txt", "bee");
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("z.zip"), {"a.txt", "b.txt"}).Run(), pack::kOk);
  WriteFile(dir_ / "a.txt", "two");
  WriteFile(dir_ / "c.txt", "sea");
  // One name is in the archive already and one is new: a.txt must take the new content, b.txt must
  // be carried over though it is not named, and c.txt must be added.
  ASSERT_EQ(Request(Path("z.zip"), {"a.txt", "c.txt"}).Run(), pack::kOk);
  if (HostToolsRun()) {
    EXPECT_TRUE(UnzipTest(Path("z.zip")));
  }
  EXPECT_EQ(Entries(Path("z.zip")),
            (std::map<std::string, std::string>{{"a.txt", "two"}, {"b.txt", "bee"}, {"c.txt", "sea"}}));

  Request afresh(Path("z.zip"), {"c.txt"});
  // With kAdd at 0 the old entries are not carried over, so only c.txt remains of the three.
  afresh.words[pack::kAdd] = 0;
  ASSERT_EQ(afresh.Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("z.zip")), (std::map<std::string, std::string>{{"c.txt", "sea"}}));
  EXPECT_EQ(Snapshot(dir_).size(), 4u);  // a, b, c, z: no temporary left
}

// The entry name depends on how the file was asked for. A named folder keeps its last component as
// the root ("t/x.txt"), a wildcard starts below the folder it searches ("x.txt", "s/y.txt"), and a
// file named by path keeps only its base name.
TEST_F(Pack, NamesRecursionAndWildcards) {
  WriteFile(dir_ / "t" / "x.txt", "x");
  WriteFile(dir_ / "t" / "s" / "y.txt", "y");
  WriteFile(dir_ / "t" / ".hid", "h");
  WriteFile(dir_ / "p" / "p1.jpg", "1");
  WriteFile(dir_ / "p" / "p2.JPG", "2");
  WriteFile(dir_ / "p" / "n.txt", "n");
  using Map = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::vector<std::string> names;
    // Both go into the request's words unchanged. With the same wildcard, mask 7 takes .hid and
    // mask 1 leaves it out; without recursion the folder s gets no entry either.
    PackWord recurse, mask;
    Map want;
  } cases[] = {
      {"folder, recursed", {"t"}, 1, 7,
       {{"t/", ""}, {"t/x.txt", "x"}, {"t/.hid", "h"}, {"t/s/", ""}, {"t/s/y.txt", "y"}}},
      {"wildcard, recursed", {"t/*.*"}, 1, 7,
       {{"x.txt", "x"}, {".hid", "h"}, {"s/", ""}, {"s/y.txt", "y"}}},
      {"wildcard, not recursed", {"t\\*.*"}, 0, 7, {{"x.txt", "x"}, {".hid", "h"}}},
      {"hidden not taken", {"t/*.*"}, 0, 1, {{"x.txt", "x"}}},
      {"file by path, base name", {"t/s/y.txt", "p/n.txt"}, 0, 7, {{"y.txt", "y"}, {"n.txt", "n"}}},
      {"*.jpg", {"p/*.jpg"}, 1, 7, {{"p1.jpg", "1"}, {"p2.JPG", "2"}}},
      {"absolute, recursed", {Path("t/s")}, 1, 7, {{"s/", ""}, {"s/y.txt", "y"}}},
      {"dot components dropped", {"t/s/../s"}, 1, 7, {{"s/", ""}, {"s/y.txt", "y"}}},
  };
  fs::current_path(dir_);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new archive for each case, since adding to one archive would carry the entries of earlier
    // cases along. The archives lie beside t and p, so no case can pick them up.
    std::string zip = Path("r" + std::to_string(n++) + ".zip");
    Request r(zip, c.names);
    r.words[pack::kRecurse] = c.recurse;
    r.words[pack::kAttrMask] = c.mask;
    ASSERT_EQ(r.Run(), pack::kOk);
    EXPECT_EQ(Entries(zip), c.want);
  }
}

TEST_F(Pack, TheArchiveIsNeverOneOfItsOwnEntries) {
  WriteFile(dir_ / "t" / "a.txt", "a");
  // Inside the very folder that is packed, so the walk comes across the archive itself and must
  // pass over it.
  const std::string zip = Path("t/self.zip");
  ASSERT_EQ(Request(zip, {Path("t")}).Run(), pack::kOk);
  ASSERT_EQ(Request(zip, {Path("t")}).Run(), pack::kOk);  // now it exists while adding
  EXPECT_EQ(Entries(zip), (std::map<std::string, std::string>{{"t/", ""}, {"t/a.txt", "a"}}));
  // Only a.txt and self.zip: the temporary file used while writing must be gone from the packed
  // folder too.
  EXPECT_EQ(Snapshot(dir_ / "t").size(), 2u);
}

TEST_F(Pack, FilesTheProcessRegisteredAsItsOwnAreNeverEntries) {
  WriteFile(dir_ / "t" / "a.txt", "a");
  WriteFile(dir_ / "t" / "sub" / "out.exe", "package being written");
  WriteFile(dir_ / "t" / "sub" / "out.exe.tmp", "its temporary");
  // Registered by full path. The three cases then reach the files by folder walk, by wildcard and
  // by direct name; in each they are passed over without an error, while t/sub/ itself still gets
  // its entry.
  ASSERT_TRUE(plat::ExcludeFromSources(Path("t/sub/out.exe").c_str()));
  ASSERT_TRUE(plat::ExcludeFromSources(Path("t/sub/out.exe.tmp").c_str()));
  const struct {
    std::vector<std::string> names;
    std::map<std::string, std::string> want;
  } cases[] = {
      {{Path("t")}, {{"t/", ""}, {"t/a.txt", "a"}, {"t/sub/", ""}}},
      {{Path("t/sub/*.*"), Path("t/a.txt")}, {{"a.txt", "a"}}},
      {{Path("t/sub/out.exe"), Path("t/a.txt")}, {{"a.txt", "a"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names[0]);
    const std::string zip = Path("own" + std::to_string(n++) + ".zip");
    // EXPECT and not ASSERT: an ASSERT that fails returns from the test at once and would skip the
    // clearing below.
    EXPECT_EQ(Request(zip, c.names).Run(), pack::kOk);
    EXPECT_EQ(Entries(zip), c.want);
  }
  // The list belongs to the process, not to the test, so it has to be emptied before other tests
  // run.
  plat::ClearExcludedSources();
}

TEST_F(Pack, IncompressibleDataIsStoredAndNothingGrows) {
  // Used at both ends of mixed.bin, around 4 MiB of random bytes, so that file has parts that
  // shrink and a part that does not.
  const std::string text = TextBytes(2 * 1024 * 1024, 5);
  const std::map<std::string, std::string> files = {
      {"photo.jpg", "\xFF\xD8\xFF\xE1" + RandomBytes(3 * 1024 * 1024, 6)},
      {"thumb.jpg", RandomBytes(50000, 7)},
      {"mixed.bin", text + RandomBytes(4 * 1024 * 1024, 8) + text},
      {"tiny.txt", "ab"},
  };
  for (auto& f : files) WriteFile(dir_ / "in" / f.first, f.second);
  ASSERT_EQ(Request(Path("i.zip"), {Path("in/*.*")}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("i.zip")), files);
  auto listed = Listed(Path("i.zip"));
  for (auto& e : listed) {
    SCOPED_TRACE(e.first);
    // Holds for stored entries as equality and for deflated ones as a real limit: deflate must not
    // be kept where it makes an entry larger.
    EXPECT_LE(e.second.compressedSize, e.second.size);
  }
  EXPECT_EQ(listed["photo.jpg"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["thumb.jpg"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["tiny.txt"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["mixed.bin"].method, pack::zipfmt::kMethodDeflate);
  // The bound is 4 MiB for the random part plus 3 MiB for the text, 7 MiB of the file's 8. The 4
  // MiB of text therefore has to shrink by more than a quarter, and the random middle must not
  // grow enough to eat up the gain.
  EXPECT_LT(listed["mixed.bin"].compressedSize, 4 * 1024 * 1024 + text.size() * 3 / 2);
}

TEST_F(Pack, StoreOptionStoresEveryEntry) {
  WriteFile(dir_ / "in" / "t.txt", TextBytes(200000, 9));
  WriteFile(dir_ / "in" / "u.txt", TextBytes(2 * 1024 * 1024, 10));
  Request r(Path("s.zip"), {Path("in/*.txt")});
  // Text would be deflated without the option, so finding it stored shows the option at work, on a
  // file smaller than a piece and on one of exactly two pieces.
  r.words[pack::kOptions] = pack::kOptionStore | 0x40;  // other bits are ignored
  ASSERT_EQ(r.Run(), pack::kOk);
  if (HostToolsRun()) {
    EXPECT_TRUE(UnzipTest(Path("s.zip")));
  }
  for (auto& e : Listed(Path("s.zip"))) EXPECT_EQ(e.second.method, pack::zipfmt::kMethodStore);
}

}  // namespace

namespace {

using namespace pack_test;
using testing_support::Scratch;

class PackMore : public Scratch {
 protected:
  void TearDown() override {
    // The number of workers set by one test would otherwise carry over to the next. TearDown also
    // runs after a failed ASSERT or a skip, which a call at the end of the test body would not.
    SetJobs(0);
    Scratch::TearDown();
  }
  std::map<std::string, pack::ZipEntry> Listed(const std::string& archive) {
    pack::ZipReader r;
    std::string why;
    EXPECT_TRUE(r.Open(archive.c_str(), 0, pack::kToEnd, &why)) << why;
    EXPECT_TRUE(r.TestAll(&why)) << why;
    std::map<std::string, pack::ZipEntry> byName;
    for (const pack::ZipEntry& e : r.Entries()) byName[e.name] = e;
    return byName;
  }
  std::map<std::string, std::string> Entries(const std::string& archive) {
    bool ok = false;
    auto entries = HostToolsRun() ? PythonZipEntries(archive, &ok) : ReaderEntries(archive, &ok);
    EXPECT_TRUE(ok) << archive;
    return entries;
  }
};

// ------------------------------------------------------------ workers

TEST_F(PackMore, AnyNumberOfWorkersMakesTheSameBytes) {
  const size_t big = 5 * 1024 * 1024 + 12345;  // pieces of 1 MiB and a short last one
  std::map<std::string, std::string> files = {
      {"t/big.txt", TextBytes(big, 21)},
      {"t/noise.bin", RandomBytes(3 * 1024 * 1024 + 7, 22)},
      {"t/head.bin", RandomBytes(64 * 1024, 23) + TextBytes(3 * 1024 * 1024, 24)},
      {"t/exact.txt", TextBytes(2 * 1024 * 1024, 25)},  // a whole number of pieces
      {"t/empty", ""},
  };
  // Sizes go from 0 to 38,883 bytes in steps of 997, so 0.txt is empty too, and each file has its
  // own seed. Many small entries beside the large ones give the workers the chance to finish out
  // of order.
  for (int i = 0; i < 40; ++i)
    files["t/small/" + std::to_string(i) + ".txt"] = TextBytes(static_cast<size_t>(i) * 997, 100 + i);
  for (auto& f : files) WriteFile(dir_ / f.first, f.second);
  fs::current_path(dir_);

  std::string first;
  // The run with one worker is the reference. It alone is read back in full; the others need only
  // match it byte for byte, which covers the order of entries and the cut of the compressed data
  // as well.
  for (unsigned jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE(jobs);
    SetJobs(jobs);
    // Written beside the folder t and not into it, so one run does not alter the tree the next one
    // packs.
    const std::string zip = Path("j" + std::to_string(jobs) + ".zip");
    ASSERT_EQ(Request(zip, {"t"}).Run(), pack::kOk);
    std::string bytes = ReadFile(zip);
    if (first.empty()) {
      first = bytes;
      if (HostToolsRun()) {
        EXPECT_TRUE(UnzipTest(zip));
      }
      std::map<std::string, std::string> want = files;
      want["t/"] = want["t/small/"] = "";
      EXPECT_EQ(Entries(zip), want);
      auto listed = Listed(zip);
      EXPECT_EQ(listed["t/big.txt"].method, pack::zipfmt::kMethodDeflate);
      EXPECT_EQ(listed["t/noise.bin"].method, pack::zipfmt::kMethodStore);
      // The first 64 KiB of this file are random and the rest is text, so a choice made from the
      // head alone would wrongly store it.
      EXPECT_EQ(listed["t/head.bin"].method, pack::zipfmt::kMethodDeflate);
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both archives, several megabytes
    // each, when they differ.
    EXPECT_TRUE(bytes == first) << "archive made with " << jobs << " workers differs";
  }
}

// ------------------------------------------------------------ store or deflate

TEST_F(PackMore, TheStoreOrDeflateChoiceSeesTheWholeFile) {
  const std::string text = TextBytes(3 * 1024 * 1024, 31);
  const struct {
    const char* name;
    std::string bytes;
    uint16_t method;
    // The 0.5 for text around a random middle means 4 MiB of 8: the 2 MiB of random bytes cannot
    // shrink, so the 6 MiB of text has to fit into the rest. For zeros after a random head, 0.05
    // allows about 317,000 bytes, of which the head takes 65,536.
    double most;  // the largest share of its size the entry may take
  } cases[] = {
      {"random head, text after", RandomBytes(64 * 1024, 32) + text, pack::zipfmt::kMethodDeflate, 0.5},
      {"random head, zeros after", RandomBytes(64 * 1024, 33) + std::string(6 * 1024 * 1024, '\0'),
       pack::zipfmt::kMethodDeflate, 0.05},
      {"small, deflate worse than store", RandomBytes(300000, 34), pack::zipfmt::kMethodStore, 1.0},
      {"small, barely worse", RandomBytes(900, 35), pack::zipfmt::kMethodStore, 1.0},
      {"large random", RandomBytes(3 * 1024 * 1024, 36), pack::zipfmt::kMethodStore, 1.0},
      {"text, random middle, text", text + RandomBytes(2 * 1024 * 1024, 37) + text,
       pack::zipfmt::kMethodDeflate, 0.5},
      {"small text", TextBytes(100000, 38), pack::zipfmt::kMethodDeflate, 0.5},
  };
  int n = 0;
  // Files are named f0, f1 and so on in the order of the cases, and the second loop finds them by
  // counting the same way, which is why n goes back to 0 in between.
  for (const auto& c : cases) WriteFile(dir_ / "in" / ("f" + std::to_string(n++)), c.bytes);
  ASSERT_EQ(Request(Path("c.zip"), {Path("in/*.*")}).Run(), pack::kOk);
  auto listed = Listed(Path("c.zip"));
  auto entries = Entries(Path("c.zip"));
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "f" + std::to_string(n++);
    // Indexing a map with a name it lacks adds a blank entry, so a file missing from the archive
    // shows up as failed comparisons and not as a crash.
    const pack::ZipEntry& e = listed[name];
    EXPECT_EQ(entries[name], c.bytes);
    EXPECT_EQ(e.method, c.method);
    EXPECT_LE(e.compressedSize, StoredBound(e.size));
    if (c.method == pack::zipfmt::kMethodStore) {
      // Stored data is the file's own bytes, so the two sizes must be equal and not merely close.
      EXPECT_EQ(e.compressedSize, e.size);
    }
    EXPECT_LE(static_cast<double>(e.compressedSize), c.most * static_cast<double>(e.size));
  }
}

TEST_F(PackMore, AnEntryOfFourGiBGetsZip64) {
  if (testing_support::Emulated()) GTEST_SKIP() << "4 GiB through the emulator takes too long";
  // 4,294,971,393 bytes, which is past what the 32-bit size fields of a ZIP entry can hold.
  const uint64_t size = (4ull << 30) + 4097;
  {
    std::ofstream f(dir_ / "huge.bin", std::ios::binary);
    // Seeking to five bytes before the end and writing five gives exactly the wanted length
    // without writing 4 GiB; the gap reads as zeros. The block closes the stream, so the data is
    // out before the job starts.
    f.seekp(static_cast<std::streamoff>(size - 5));
    f.write("tail!", 5);
  }
  // Entries after it start past 4 GiB: their offsets need Zip64 fields too.
  WriteFile(dir_ / "late" / "after.txt", "after the huge one");
  Request r(Path("huge.zip"), {Path("huge.bin"), Path("late")});
  // The file is nearly all zeros and would deflate to very little. Stored, its compressed size
  // passes 4 GiB as well, and the entries after it are pushed beyond that offset.
  r.words[pack::kOptions] = pack::kOptionStore;
  ASSERT_EQ(r.Run(), pack::kOk);
  auto listed = Listed(Path("huge.zip"));  // tests every CRC too
  // huge.bin, late/ and late/after.txt.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed["huge.bin"].size, size);
  EXPECT_EQ(listed["huge.bin"].compressedSize, size);
  EXPECT_EQ(listed["huge.bin"].method, pack::zipfmt::kMethodStore);
  // The data of huge.bin comes first in the archive, so anything after it must start at more than
  // its size.
  EXPECT_GT(listed["late/"].localOffset, size);
  EXPECT_GT(listed["late/after.txt"].localOffset, size);
  if (HostToolsRun()) {
    // Python gets the archive as an argument and answers through its exit code: 0 only if there
    // are three entries, the first has the full 64-bit size, and the last, found through its Zip64
    // offset, reads back correctly.
    const std::string py = "python3 -c \"import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); i = z.infolist(); "
                           "sys.exit(0 if len(i) == 3 and i[0].file_size == " +
                           std::to_string(size) + " and z.read('late/after.txt') == b'after the huge one'"
                           " else 1)\" " + Quote(Path("huge.zip"));
    EXPECT_EQ(std::system(py.c_str()), 0);
  }
}

// ------------------------------------------------------------ names

TEST_F(PackMore, TwoListedFilesOfOneBaseNameAreBothKept) {
  WriteFile(dir_ / "a" / "photo.jpg", "first");
  WriteFile(dir_ / "b" / "photo.jpg", "second");
  WriteFile(dir_ / "c" / "photo.jpg", "third");
  // Numbers are given in the order of the list: the first file keeps its plain name and the next
  // ones become (2) and (3). The file listed a second time is recognised as the same one and gets
  // no fourth entry.
  ASSERT_EQ(Request(Path("p.zip"), {Path("a/photo.jpg"), Path("b/photo.jpg"), Path("c/photo.jpg"),
                                    Path("a/photo.jpg")})
                .Run(),
            pack::kOk);
  EXPECT_EQ(Entries(Path("p.zip")), (std::map<std::string, std::string>{{"photo.jpg", "first"},
                                                                        {"photo (2).jpg", "second"},
                                                                        {"photo (3).jpg", "third"}}));
  // Adding the first again replaces its entry, and only that one.
  WriteFile(dir_ / "a" / "photo.jpg", "again");
  // Numbering only settles clashes within one request. A name that clashes with an entry already
  // in the archive replaces it, so no "photo (4).jpg" appears.
  ASSERT_EQ(Request(Path("p.zip"), {Path("a/photo.jpg")}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("p.zip")), (std::map<std::string, std::string>{{"photo.jpg", "again"},
                                                                        {"photo (2).jpg", "second"},
                                                                        {"photo (3).jpg", "third"}}));
}

TEST_F(PackMore, NamesOutsideAsciiGoInAsFlaggedUtf8) {
  const std::string cafe = "caf\xC3\xA9.txt", nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
  // Made through the wide names where the system has them, so that no code
  // page stands between the test and the file system.
  for (const std::string& n : {cafe, nihongo}) {
    // The first open fails because the folder u does not exist yet, and that failure is what
    // creates it. This loop is only there for the folder.
    std::ofstream f(dir_ / "u" / fs::u8path(n), std::ios::binary);
    if (!f) fs::create_directories(dir_ / "u");
  }
  // With the folder in place both files open, and any empty file left by the loop above is simply
  // written over.
  for (const std::string& n : {cafe, nihongo}) {
    std::ofstream f(dir_ / "u" / fs::u8path(n), std::ios::binary);
    f << "text of " << n;
  }
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("u.zip"), {"u"}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("u.zip")), (std::map<std::string, std::string>{
                                        {"u/", ""},
                                        {"u/" + cafe, "text of " + cafe},
                                        {"u/" + nihongo, "text of " + nihongo}}));
  for (auto& e : Listed(Path("u.zip"))) EXPECT_TRUE(e.second.utf8) << e.first;
}

// ------------------------------------------------------------ progress and concurrency

int PACK_CALL RecordMore(uint32_t done);
// Separate from gSeen, so the tests of the two fixtures do not share their counts.
std::vector<uint32_t> gSeenMore;
int PACK_CALL RecordMore(uint32_t done) {
  gSeenMore.push_back(done);
  return 0;
}

TEST_F(PackMore, ProgressCountsCopiedAndNewEntries) {
  std::vector<uint32_t>& seen = gSeenMore;
  WriteFile(dir_ / "a.txt", "a");
  WriteFile(dir_ / "b.txt", "b");
  WriteFile(dir_ / "c.txt", "c");
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("p.zip"), {"a.txt", "b.txt"}).Run(), pack::kOk);
  seen.clear();
  Request r(Path("p.zip"), {"B.TXT", "c.txt"});
  // Written after the request was built, which is enough since the name is looked up only when the
  // job runs. Where file names ignore case, this rewrites b.txt itself.
  WriteFile(dir_ / "B.TXT", "B");
  r.words[pack::kProgress] = reinterpret_cast<PackWord>(&RecordMore);
  ASSERT_EQ(r.Run(), pack::kOk);
  // a.txt copied; b.txt replaced by B.TXT (case ignored); c.txt new.
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3}));
  auto entries = Entries(Path("p.zip"));
  // The old spelling must be gone: keeping b.txt beside its replacement would give two entries
  // that land on one file where case is ignored.
  EXPECT_EQ(entries.count("b.txt"), 0u);
  EXPECT_EQ(entries.size(), 3u);
}

// Each job reads the old archive and puts a new one in its place. If two overlapped, the later one
// would overwrite the other's entry, so nine entries at the end show that the jobs took turns.
TEST_F(PackMore, ConcurrentUpdatesOfOneArchiveAllLand) {
  const int kThreads = 3, kRounds = 3;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i)
      WriteFile(dir_ / ("f" + std::to_string(t) + "_" + std::to_string(i)), TextBytes(200000, 40 + t * 10 + i));
  const std::string zip = Path("shared.zip");
  std::vector<std::thread> threads;
  // Filled with 99 so that a job whose result was never recorded cannot pass for a success.
  std::vector<uint32_t> codes(kThreads * kRounds, 99);
  // t is captured by value because the loop changes it while the threads run. Each thread writes
  // only its own slots, t * 3 + i, so thread 2 has 6 to 8 and the vector needs no lock.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i)
        codes[static_cast<size_t>(t * kRounds + i)] =
            Request(zip, {Path("f" + std::to_string(t) + "_" + std::to_string(i))}).Run();
    });
  // The results may be read only after every thread has ended.
  for (auto& th : threads) th.join();
  for (uint32_t c : codes) EXPECT_EQ(c, pack::kOk);
  EXPECT_EQ(Entries(zip).size(), static_cast<size_t>(kThreads * kRounds));
  EXPECT_EQ(Snapshot(dir_).size(), static_cast<size_t>(kThreads * kRounds + 1));  // no lock or temporary left
}

// ------------------------------------------------------------ sources that change, faults

// The size the system reports at open is what the entry holds.
bool ShortSize(plat::FileHandle h, uint64_t* size) {
  if (!plat::DefaultSys().size(h, size)) return false;
  // Files of up to 100 bytes keep their true size; taking 100 from a smaller unsigned number would
  // wrap round to a huge one.
  if (*size > 100) *size -= 100;
  return true;
}
// A file that ends early: every read past the first 1000 bytes finds the end.
int64_t EarlyEnd(plat::FileHandle h, void* buf, uint32_t size) {
  uint64_t pos = 0;
  // Moving by 0 from the current position changes nothing and reports where the file stands, which
  // is how the limit is found without keeping a count for each handle.
  if (!plat::DefaultSys().seek(h, 0, plat::kSeekCurrent, &pos)) return -1;
  if (pos >= 1000) return 0;
  // Cuts a read that would cross the limit: at position 600 a request for 4096 bytes gets 400, and
  // the next one finds the end.
  return plat::DefaultSys().read(h, buf, static_cast<uint32_t>(std::min<uint64_t>(size, 1000 - pos)));
}
// The same end for reads at a position (the pieces of a large file).
int64_t EarlyEndAt(plat::FileHandle h, void* buf, uint32_t size, uint64_t pos) {
  // The position comes with the call, so no seek is needed. Returning here first also keeps 1000 -
  // pos below from wrapping round.
  if (pos >= 1000) return 0;
  return plat::DefaultSys().readAt(h, buf, static_cast<uint32_t>(std::min<uint64_t>(size, 1000 - pos)), pos);
}

TEST_F(PackMore, AnEntryHoldsTheSizeMeasuredAtOpen) {
  // One file below a piece and one of three pieces, since small files are read in sequence and
  // large ones at given positions.
  const std::string small = TextBytes(5000, 51), large = TextBytes(3 * 1024 * 1024, 52);
  WriteFile(dir_ / "s.txt", small);
  WriteFile(dir_ / "l.txt", large);
  {
    const plat::SysTable saved = plat::Sys();
    // Reporting 100 bytes too few looks to the job like a file that grew after it was measured.
    // The extra bytes must be left out, so s.txt goes in with 4900 of its 5000 bytes.
    plat::Sys().size = ShortSize;
    uint32_t rc = Request(Path("grown.zip"), {Path("s.txt"), Path("l.txt")}).Run();
    plat::Sys() = saved;
    ASSERT_EQ(rc, pack::kOk);
  }
  EXPECT_EQ(Entries(Path("grown.zip")),
            (std::map<std::string, std::string>{{"s.txt", small.substr(0, small.size() - 100)},
                                                {"l.txt", large.substr(0, large.size() - 100)}}));
  // Each file goes alone into a job of its own, so the failure of one way of reading cannot hide
  // the other.
  for (const char* name : {"s.txt", "l.txt"}) {
    SCOPED_TRACE(name);
    const auto before = Snapshot(dir_);
    const plat::SysTable saved = plat::Sys();
    plat::Sys().read = EarlyEnd;
    plat::Sys().readAt = EarlyEndAt;
    uint32_t rc = Request(Path("short.zip"), {Path(name)}).Run();
    plat::Sys() = saved;
    // A file shorter than measured cannot fill its entry, so it is a read error and not a shorter
    // entry.
    EXPECT_EQ(rc, pack::kErrRead);
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

// Grows "grow.txt" by gGrowBy the first time it is opened, as a file
// written to between the listing and the open.
std::string gGrowBy;
plat::FileHandle GrowingOpen(const char* path, int kind) {
  std::string p = path;
  // The length is tested first, because size() - 8 on a shorter path would wrap round. An empty
  // gGrowBy means there is nothing to stage, or that it has been done.
  if (!gGrowBy.empty() && p.size() >= 8 && p.compare(p.size() - 8, 8, "grow.txt") == 0) {
    // The temporary stream is closed at the end of this statement, so the added bytes are in the
    // file before the real open below.
    std::ofstream(p, std::ios::binary | std::ios::app) << gGrowBy;
    // Makes the growth happen once only, and tells the test that the open was reached.
    gGrowBy.clear();
  }
  return plat::DefaultSys().open(path, kind);
}

TEST_F(PackMore, AFileThatGrewPastAPieceSinceTheListingIsStoredAsALargeOne) {
  const std::string head = TextBytes(3000, 61), tail = TextBytes(3 * 1024 * 1024 + 17, 62);
  const fs::path t = dir_ / "ref" / "t";
  WriteFile(t / "a.txt", TextBytes(4000, 63));
  // The reference has the file at its full 3,148,745 bytes from the start. In the runs below it is
  // listed with 3,000 bytes and reaches the same length only at the open.
  WriteFile(t / "grow.txt", head + tail);
  WriteFile(t / "z.txt", TextBytes(5000, 64));
  // One tree for every run, its folder never changed (a file is only
  // rewritten in place), and one time for every file, so that the archives
  // can be compared byte for byte; a folder's time cannot be set everywhere.
  const auto when = fs::last_write_time(t / "a.txt");
  for (const char* name : {"a.txt", "grow.txt", "z.txt"}) fs::last_write_time(t / name, when);
  fs::current_path(dir_ / "ref");
  SetJobs(2);
  ASSERT_EQ(Request(Path("ref.zip"), {"t"}).Run(), pack::kOk);
  const std::string want = ReadFile(Path("ref.zip"));
  for (unsigned jobs : {1u, 2u, 8u}) {
    SCOPED_TRACE(jobs);
    // Cuts the file back to its short form, since the run before left it grown, and the next line
    // undoes the change of time that this write causes.
    WriteFile(t / "grow.txt", head);
    fs::last_write_time(t / "grow.txt", when);
    SetJobs(jobs);
    const plat::SysTable saved = plat::Sys();
    gGrowBy = tail;
    plat::Sys().open = GrowingOpen;
    uint32_t rc = Request(Path("grown.zip"), {"t"}).Run();
    plat::Sys() = saved;
    ASSERT_EQ(rc, pack::kOk);
    // The Win32 body opens the workers' UTF-8 names through the wide call,
    // beside the system-call table, so the growth cannot be staged there.
    if (!gGrowBy.empty() && !plat::NamesAreBytes()) GTEST_SKIP() << "the open is not in the table here";
    EXPECT_TRUE(gGrowBy.empty()) << "the file was never opened";
    // Equal bytes for 1, 2 and 8 workers mean that the way an entry is packed follows its size at
    // the open, not the size in the listing.
    EXPECT_TRUE(ReadFile(Path("grown.zip")) == want) << "differs from the file listed large";
  }
}

// The write fault: the nth write from now fails with the given reason.
int gWritesLeft = -1, gWriteError = 0, gWrites = 0;
int64_t CountedWrite(plat::FileHandle h, const void* buf, uint32_t size) {
  ++gWrites;
  // Tested before it is lowered: with 2, the calls see 2, 1 and 0, and the third fails. The count
  // then stands at -1, so later writes go through and exactly one fails; a start of -1 fails none.
  if (gWritesLeft >= 0 && gWritesLeft-- == 0) {
    // Set just as a failing system call would leave it, so the job has a reason to pass on.
    errno = gWriteError;
    return -1;
  }
  return plat::DefaultSys().write(h, buf, size);
}

TEST_F(PackMore, EveryWriteThatFailsLeavesTheOldArchiveAndKeepsTheReason) {
  WriteFile(dir_ / "old.txt", TextBytes(3000, 61));
  WriteFile(dir_ / "big.txt", TextBytes(3 * 1024 * 1024, 62));
  WriteFile(dir_ / "noise.bin", RandomBytes(2 * 1024 * 1024 + 5, 63));
  WriteFile(dir_ / "small.txt", TextBytes(20000, 64));
  fs::create_directories(dir_ / "folder");
  ASSERT_EQ(Request(Path("z.zip"), {Path("old.txt")}).Run(), pack::kOk);
  const std::vector<std::string> names = {Path("small.txt"), Path("big.txt"), Path("noise.bin"),
                                          Path("folder")};
  // Count the writes of a good run into a copy.
  fs::copy_file(Path("z.zip"), Path("count.zip"));
  const plat::SysTable saved = plat::Sys();
  plat::Sys().write = CountedWrite;
  gWrites = 0;
  // No write fails in this run; it only finds how many there are.
  gWritesLeft = -1;
  uint32_t rc = Request(Path("count.zip"), names).Run();
  const int writes = gWrites;
  plat::Sys() = saved;
  ASSERT_EQ(rc, pack::kOk);
  // Keeps the test from passing with nothing tried: if the job did not write through the table,
  // the loop below would have no rounds.
  ASSERT_GE(writes, 4);
  // Removed before the snapshot, so that only the archive under test is compared.
  fs::remove(Path("count.zip"));

  const auto before = Snapshot(dir_);
  for (int code : {ENOSPC, EIO}) {
    // The copy had the same old entry and the same names, so its count covers every write of this
    // job, from the first to the very last.
    for (int n = 0; n < writes; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " fails with " + std::to_string(code));
      plat::Sys().write = CountedWrite;
      gWritesLeft = n;
      gWriteError = code;
      // Cleared so that the reason read afterwards comes from this job and not from an earlier
      // round.
      plat::SetLastError(0);
      rc = Request(Path("z.zip"), names).Run();
      // Read straight after the job, before the checks make calls of their own that could replace
      // it.
      int reason = plat::LastError();
      plat::Sys() = saved;
      EXPECT_EQ(rc, pack::kErrWrite);
      // Under the emulator only the return code and the unchanged folder are checked, not the
      // reason.
      if (!testing_support::Emulated()) {
        EXPECT_EQ(reason, code);
        if (code == ENOSPC) {
          EXPECT_TRUE(plat::IsNoSpaceError(reason));
        }
      }
      EXPECT_EQ(Snapshot(dir_), before);
    }
  }
}

}  // namespace

namespace {

using namespace pack_test;

// The allocation fault: the nth allocation from now fails.
int gAllocsLeft = -1, gAllocs = 0;
void* CountedAlloc(size_t size) {
  ++gAllocs;
  // Works like the count in CountedWrite: n calls succeed, the next one gets null, and those after
  // it succeed again, so the job has to cope with a single loss in the middle.
  if (gAllocsLeft >= 0 && gAllocsLeft-- == 0) return nullptr;
  return plat::DefaultSys().alloc(size);
}

class PackAlloc : public testing_support::Scratch {
 protected:
  // The test sets three workers, and that number must not stay for the tests that follow.
  void TearDown() override {
    SetJobs(0);
    Scratch::TearDown();
  }
};

// Workers, pieces and whole entries all take memory; whichever allocation
// fails, the job fails cleanly and leaves nothing behind.
TEST_F(PackAlloc, EveryAllocationThatFailsLeavesNothingBehind) {
  WriteFile(dir_ / "in" / "a.txt", TextBytes(30000, 81));
  WriteFile(dir_ / "in" / "b.bin", RandomBytes(20000, 82));
  // Just over two pieces, so the job allocates for pieces cut from a large file as well as for
  // whole small entries.
  WriteFile(dir_ / "in" / "big.txt", TextBytes(2 * 1024 * 1024 + 99, 83));
  SetJobs(3);
  const std::string zip = Path("a.zip");
  const plat::SysTable saved = plat::Sys();
  plat::Sys().alloc = CountedAlloc;
  gAllocs = 0;
  gAllocsLeft = -1;
  uint32_t rc = Request(zip, {Path("in")}).Run();
  const int allocs = gAllocs;
  plat::Sys() = saved;
  ASSERT_EQ(rc, pack::kOk);
  ASSERT_GE(allocs, 5);
  bool ok = false;
  // Contents are kept and not the archive's bytes, because a job that loses a sample may choose
  // another method for an entry and still hold the same data.
  const auto want = ReaderEntries(zip, &ok);
  ASSERT_TRUE(ok);
  // Every round starts without an archive, so a failed job must leave none behind at all.
  fs::remove(zip);
  const auto before = Snapshot(dir_);
  for (int n = 0; n < allocs; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    plat::Sys().alloc = CountedAlloc;
    gAllocsLeft = n;
    rc = Request(zip, {Path("in")}).Run();
    plat::Sys() = saved;
    if (rc == pack::kOk) {
      // A buffer it could do without (a sample): the archive is whole.
      EXPECT_TRUE(ReaderEntries(zip, &ok) == want);
      // Brings the folder back to the state of the snapshot for the next round.
      fs::remove(zip);
      continue;
    }
    // The code depends on which part of the job lost its memory: the failure may come back as no
    // memory, as a failed read or as a file not found. Any other code is a failure of the test.
    EXPECT_TRUE(rc == pack::kErrMemory || rc == pack::kErrRead || rc == pack::kErrNotFound) << rc;
    EXPECT_TRUE(Snapshot(dir_) == before) << "a failed job changed the folder";
  }
}

}  // namespace
