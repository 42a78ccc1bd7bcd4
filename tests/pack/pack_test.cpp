// The archive library's entries: archives other readers accept, bad
// requests that change nothing, adding, recursion, wildcards, storing.
#include <gtest/gtest.h>

#include "pack/pack_test_util.h"
#include "zipformat.h"

namespace {

using namespace pack_test;
using testing_support::Scratch;

class Pack : public Scratch {
 protected:
  // The entries of archive as pack's reader lists them, by name.
  std::map<std::string, pack::ZipEntry> Listed(const std::string& archive) {
    pack::ZipReader r;
    std::string why;
    EXPECT_TRUE(r.Open(archive.c_str(), 0, pack::kToEnd, &why)) << why;
    EXPECT_TRUE(r.TestAll(&why)) << why;
    std::map<std::string, pack::ZipEntry> byName;
    for (const pack::ZipEntry& e : r.Entries()) byName[e.name] = e;
    return byName;
  }
  // name -> bytes, read by Python where host programs run, else by pack's reader.
  std::map<std::string, std::string> Entries(const std::string& archive) {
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
  const std::map<std::string, std::string> files = {
      {"src/a.txt", TextBytes(300000, 1)},
      {"src/zero.bin", ""},
      {"src/gr\xC3\xBC\xC3\x9F" "e.txt", "non-ASCII name"},
      {"src/sub/big.txt", TextBytes(3 * 1024 * 1024 + 17, 2)},
      {"src/sub/noise.jpg", "\xFF\xD8\xFF\xE0" + RandomBytes(2500000, 3)},
      {"src/sub/small.jpg", RandomBytes(100000, 4)},
  };
  for (auto& f : files) {
    fs::create_directories(dir_ / f.first.substr(0, f.first.rfind('/')));
    ASSERT_TRUE(PlatformWrite(dir_.string() + "/" + f.first, f.second)) << f.first;
  }
  fs::create_directories(dir_ / "src" / "empty");
  fs::current_path(dir_);

  Request req(Path("out.zip"), {"src"});
  ASSERT_EQ(req.Run(), pack::kOk);
  if (HostToolsRun()) {
    EXPECT_TRUE(UnzipTest(Path("out.zip")));
  }
  std::map<std::string, std::string> want = files;
  want["src/"] = want["src/empty/"] = want["src/sub/"] = "";
  EXPECT_EQ(Entries(Path("out.zip")), want);

  auto listed = Listed(Path("out.zip"));
  ASSERT_EQ(listed.size(), want.size());
  EXPECT_TRUE(listed["src/empty/"].folder);
  EXPECT_TRUE(listed["src/gr\xC3\xBC\xC3\x9F" "e.txt"].utf8);
  EXPECT_FALSE(listed["src/a.txt"].utf8);
  EXPECT_EQ(listed["src/sub/big.txt"].method, pack::zipfmt::kMethodDeflate);
  EXPECT_EQ(listed["src/sub/noise.jpg"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["src/sub/small.jpg"].method, pack::zipfmt::kMethodStore);
  int64_t mtime = 0;
  ASSERT_TRUE(plat::PathModTime(Path("src/a.txt").c_str(), &mtime));
  EXPECT_EQ(listed["src/a.txt"].modTime, mtime);
}

TEST_F(Pack, MoreThan65535EntriesGetZip64EndRecords) {
  if (testing_support::Emulated())
    GTEST_SKIP() << "65600 files take minutes under the emulator; the native builds run this";
  const size_t n = 65600;
  fs::create_directories(dir_ / "many");
  for (size_t i = 0; i < n; ++i) std::ofstream(dir_ / "many" / std::to_string(i));
  fs::current_path(dir_ / "many");

  Request req(Path("many.zip"), {"*.*"});
  ASSERT_EQ(req.Run(), pack::kOk);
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

int CancelAfterFirst(uint32_t done) { return done >= 1 ? 1 : 0; }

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
  const auto before = Snapshot(dir_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Request r(c.archive, c.names);
    if (c.change) c.change(&r);
    EXPECT_EQ(r.Run(), c.code);
    EXPECT_EQ(Snapshot(dir_), before);
  }
  EXPECT_EQ(ZipDllExec(nullptr), pack::kErrRequest);
}

// Faults injected through the platform's system table, one at a time.
int64_t FailingWrite(plat::FileHandle, const void*, uint32_t) { return -1; }
void* FailingAlloc(size_t) { return nullptr; }
bool FailingRename(const char*, const char*) { return false; }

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
    const plat::SysTable saved = plat::Sys();
    c.inject(&plat::Sys());
    uint32_t rc = Request(Path("old.zip"), {Path("b.txt")}).Run();
    plat::Sys() = saved;
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

TEST_F(Pack, ProgressCountsEntriesBeforeTheFirstAndAfterEach) {
  static std::vector<uint32_t> seen;
  seen.clear();
  WriteFile(dir_ / "t" / "a.txt", "a");
  WriteFile(dir_ / "t" / "b.txt", "b");
  Request r(Path("p.zip"), {Path("t")});
  r.words[pack::kProgress] = reinterpret_cast<PackWord>(+[](uint32_t done) {
    seen.push_back(done);
    return 0;
  });
  ASSERT_EQ(r.Run(), pack::kOk);
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 2, 3}));  // t/, t/a.txt, t/b.txt
}

// ------------------------------------------------------------ add, recurse, wildcards

TEST_F(Pack, AddingReplacesSameNamesAndKeepsTheRest) {
  WriteFile(dir_ / "a.txt", "one");
  WriteFile(dir_ / "b.txt", "bee");
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("z.zip"), {"a.txt", "b.txt"}).Run(), pack::kOk);
  WriteFile(dir_ / "a.txt", "two");
  WriteFile(dir_ / "c.txt", "sea");
  ASSERT_EQ(Request(Path("z.zip"), {"a.txt", "c.txt"}).Run(), pack::kOk);
  if (HostToolsRun()) {
    EXPECT_TRUE(UnzipTest(Path("z.zip")));
  }
  EXPECT_EQ(Entries(Path("z.zip")),
            (std::map<std::string, std::string>{{"a.txt", "two"}, {"b.txt", "bee"}, {"c.txt", "sea"}}));

  Request afresh(Path("z.zip"), {"c.txt"});
  afresh.words[pack::kAdd] = 0;
  ASSERT_EQ(afresh.Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("z.zip")), (std::map<std::string, std::string>{{"c.txt", "sea"}}));
  EXPECT_EQ(Snapshot(dir_).size(), 4u);  // a, b, c, z: no temporary left
}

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
  const std::string zip = Path("t/self.zip");
  ASSERT_EQ(Request(zip, {Path("t")}).Run(), pack::kOk);
  ASSERT_EQ(Request(zip, {Path("t")}).Run(), pack::kOk);  // now it exists while adding
  EXPECT_EQ(Entries(zip), (std::map<std::string, std::string>{{"t/", ""}, {"t/a.txt", "a"}}));
  EXPECT_EQ(Snapshot(dir_ / "t").size(), 2u);
}

TEST_F(Pack, IncompressibleDataIsStoredAndNothingGrows) {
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
    EXPECT_LE(e.second.compressedSize, e.second.size);
  }
  EXPECT_EQ(listed["photo.jpg"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["thumb.jpg"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["tiny.txt"].method, pack::zipfmt::kMethodStore);
  EXPECT_EQ(listed["mixed.bin"].method, pack::zipfmt::kMethodDeflate);
  EXPECT_LT(listed["mixed.bin"].compressedSize, 4 * 1024 * 1024 + text.size() * 3 / 2);
}

TEST_F(Pack, StoreOptionStoresEveryEntry) {
  WriteFile(dir_ / "in" / "t.txt", TextBytes(200000, 9));
  WriteFile(dir_ / "in" / "u.txt", TextBytes(2 * 1024 * 1024, 10));
  Request r(Path("s.zip"), {Path("in/*.txt")});
  r.words[pack::kOptions] = pack::kOptionStore | 0x40;  // other bits are ignored
  ASSERT_EQ(r.Run(), pack::kOk);
  if (HostToolsRun()) {
    EXPECT_TRUE(UnzipTest(Path("s.zip")));
  }
  for (auto& e : Listed(Path("s.zip"))) EXPECT_EQ(e.second.method, pack::zipfmt::kMethodStore);
}

}  // namespace
