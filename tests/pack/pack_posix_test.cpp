// What only POSIX trees hold: names that differ only in case, FIFOs, links
// that loop, links and hard links to the archive being written.
#include <gtest/gtest.h>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/pack_test_util.h"

namespace {

using namespace pack_test;
using testing_support::Scratch;

class PackPosix : public Scratch {
 protected:
  std::map<std::string, std::string> Entries(const std::string& archive) {
    bool ok = false;
    auto entries = HostToolsRun() ? PythonZipEntries(archive, &ok) : ReaderEntries(archive, &ok);
    EXPECT_TRUE(ok) << archive;
    return entries;
  }
};

TEST_F(PackPosix, NamesThatDifferOnlyInCaseAreBothKept) {
  WriteFile(dir_ / "t" / "readme.txt", "lower");
  WriteFile(dir_ / "t" / "README.txt", "upper");
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("c.zip"), {"t"}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("c.zip")), (std::map<std::string, std::string>{
                                        {"t/", ""}, {"t/README.txt", "upper"}, {"t/readme.txt", "lower"}}));
}

TEST_F(PackPosix, FifosAreSkippedAndLinkLoopsWalkedOnce) {
  WriteFile(dir_ / "t" / "a.txt", "a");
  WriteFile(dir_ / "t" / "sub" / "b.txt", "b");
  ASSERT_EQ(mkfifo(Path("t/pipe").c_str(), 0600), 0);
  fs::create_directory_symlink(dir_ / "t", dir_ / "t" / "sub" / "up");  // a loop
  fs::create_directory_symlink(dir_ / "t" / "sub", dir_ / "t" / "again");  // a second way in
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("l.zip"), {"t"}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("l.zip")),
            (std::map<std::string, std::string>{
                {"t/", ""}, {"t/a.txt", "a"}, {"t/sub/", ""}, {"t/sub/b.txt", "b"}}));
  // A FIFO named on its own is skipped too, never opened.
  ASSERT_EQ(Request(Path("f.zip"), {Path("t/pipe"), Path("t/a.txt")}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("f.zip")), (std::map<std::string, std::string>{{"a.txt", "a"}}));
}

// Folder links, whatever order the listing gives: one into the tree is
// skipped (its real folder goes in under its own path), one out of the tree
// is followed once.
TEST_F(PackPosix, FolderLinksIntoTheTreeAreSkippedAndLinksOutFollowedOnce) {
  WriteFile(dir_ / "src" / "z" / "file.txt", "z");
  WriteFile(dir_ / "outside" / "o.txt", "o");
  fs::create_directories(dir_ / "src" / "a");
  fs::create_directory_symlink(dir_ / "src", dir_ / "src" / "a" / "loop");  // a/loop -> ..
  fs::create_directory_symlink(dir_ / "src" / "z", dir_ / "src" / "0first");  // listed before z
  fs::create_directory_symlink(dir_ / "outside", dir_ / "src" / "a" / "out1");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "src" / "out2");
  // A link to a folder below one already followed: walked once, through the first.
  WriteFile(dir_ / "outside" / "inner" / "i.txt", "i");
  fs::create_directory_symlink(dir_ / "outside" / "inner", dir_ / "src" / "out3");
  const std::map<std::string, std::string> inTree = {
      {"a/", ""},         {"a/out1/", ""},   {"a/out1/o.txt", "o"}, {"a/out1/inner/", ""},
      {"a/out1/inner/i.txt", "i"}, {"z/", ""}, {"z/file.txt", "z"}};
  std::map<std::string, std::string> named;
  for (const auto& e : inTree) named["src/" + e.first] = e.second;
  named["src/"] = "";
  const struct {
    std::string name;
    std::map<std::string, std::string> want;
  } cases[] = {{Path("src/*.*"), inTree}, {Path("src"), named}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string zip = Path("links" + std::to_string(n++) + ".zip");
    ASSERT_EQ(Request(zip, {c.name}).Run(), pack::kOk);
    EXPECT_EQ(Entries(zip), c.want);
  }
}

// ':' is part of a POSIX name: "a:b.txt" is stored as it is, and b.txt keeps its name.
// The read-only flag and the permission bits go into each file's external
// attributes, as made on Unix (set-id and sticky bits never do), whether the
// file is walked or named; tools that restore modes then see them.
TEST_F(PackPosix, EntriesKeepTheReadOnlyFlagAndTheFilesPermissionBits) {
  const struct {
    const char* name;
    mode_t mode;
    uint32_t stored;  // the Unix mode in the high half
    bool readOnly;
  } cases[] = {
      {"run.sh", 0755, 0100755, false},
      {"plain.txt", 0644, 0100644, false},
      {"ro.txt", 0444, 0100444, true},
      {"suid", 04755, 0100755, false},
      {"sticky", 01777, 0100777, false},
  };
  for (const auto& c : cases) {
    WriteFile(dir_ / "t" / c.name, c.name);
    ASSERT_EQ(chmod(Path(std::string("t/") + c.name).c_str(), c.mode), 0);
  }
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("tree.zip"), {"t"}).Run(), pack::kOk);
  ASSERT_EQ(Request(Path("named.zip"), {Path("t/run.sh"), Path("t/ro.txt")}).Run(), pack::kOk);
  for (const char* archive : {"tree.zip", "named.zip"}) {
    SCOPED_TRACE(archive);
    pack::ZipReader zip;
    std::string why;
    ASSERT_TRUE(zip.Open(Path(archive).c_str(), 0, pack::kToEnd, &why)) << why;
    size_t seen = 0;
    for (const pack::ZipEntry& e : zip.Entries()) {
      for (const auto& c : cases) {
        const std::string name = e.name.substr(e.name.rfind('/') + 1);
        if (name != c.name || e.folder) continue;
        SCOPED_TRACE(c.name);
        ++seen;
        EXPECT_EQ(e.versionMadeBy >> 8, 3);  // Unix
        EXPECT_EQ(e.externalAttr >> 16, c.stored);
        EXPECT_EQ((e.externalAttr & 0x01) != 0, c.readOnly);
      }
    }
    EXPECT_EQ(seen, std::string(archive) == "tree.zip" ? 5u : 2u);
  }
}

TEST_F(PackPosix, AColonNameIsStoredAsItIs) {
  WriteFile(dir_ / "a:b.txt", "colon");
  WriteFile(dir_ / "b.txt", "plain");
  fs::current_path(dir_);
  ASSERT_EQ(Request(Path("c.zip"), {"a:b.txt", "b.txt"}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("c.zip")),
            (std::map<std::string, std::string>{{"a:b.txt", "colon"}, {"b.txt", "plain"}}));
}

// Opens of paths ending in gRefusedEnd fail with EACCES; the rest are real.
std::string gRefusedEnd;
plat::FileHandle RefusedOpen(const char* path, int kind) {
  const std::string p = path;
  const size_t n = gRefusedEnd.size();
  if (p.size() >= n && p.compare(p.size() - n, n, gRefusedEnd) == 0) {
    errno = EACCES;
    return plat::kInvalidFile;
  }
  return plat::DefaultSys().open(path, kind);
}

// The reason a job gives is the one the system gave first, not what a later
// probe of the same path found (nothing there).
TEST_F(PackPosix, AnArchiveThatCannotBeMadeKeepsTheSystemsReason) {
  WriteFile(dir_ / "a.txt", "a");
  fs::create_directories(dir_ / "folder.zip");
  ASSERT_EQ(Request(Path("z.zip"), {Path("a.txt")}).Run(), pack::kOk);
  const auto before = Snapshot(dir_);
  const struct {
    std::string archive;
    const char* refusedEnd;  // opens of paths ending so fail with EACCES
    int reason;
  } cases[] = {
      {Path("z.zip"), ".lock", EACCES},
      {Path("z.zip"), ".tmp", EACCES},
      {Path("folder.zip"), nullptr, EISDIR},
      {Path("missing/z.zip"), nullptr, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive + (c.refusedEnd ? c.refusedEnd : ""));
    const plat::SysTable saved = plat::Sys();
    if (c.refusedEnd) {
      gRefusedEnd = c.refusedEnd;
      plat::Sys().open = RefusedOpen;
    }
    plat::SetLastError(0);
    uint32_t rc = Request(c.archive, {Path("a.txt")}).Run();
    int reason = plat::LastError();
    plat::Sys() = saved;
    EXPECT_EQ(rc, pack::kErrCreate);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(Snapshot(dir_), before);
  }
}

TEST_F(PackPosix, LinksToTheArchiveAreNotEntries) {
  WriteFile(dir_ / "t" / "a.txt", "a");
  const std::string zip = Path("t/self.zip");
  ASSERT_EQ(Request(zip, {Path("t")}).Run(), pack::kOk);
  fs::create_directories(dir_ / "t" / "other");
  fs::create_symlink(zip, dir_ / "t" / "other" / "soft.zip");
  fs::create_hard_link(zip, dir_ / "t" / "other" / "hard.zip");
  ASSERT_EQ(Request(zip, {Path("t")}).Run(), pack::kOk);
  auto entries = Entries(zip);
  EXPECT_EQ(entries, (std::map<std::string, std::string>{{"t/", ""}, {"t/a.txt", "a"}, {"t/other/", ""}}));
}

// A name holding '\\' cannot be named, so it cannot go in: anywhere in a
// tree's real folders (the folder of a whole-folder pattern too) it fails
// the job and no archive appears, whatever the workers' number. Below a
// followed link out of the tree it is left out, as a walk of the real
// folders never meets it; a pattern that is not recursed does not look.
TEST_F(PackPosix, ANameNoPathNamesFailsTheTreeThatHoldsIt) {
  WriteFile(dir_ / "t" / "a.txt", "a");
  WriteFile(dir_ / "t" / "sub" / "deep" / "x\\y.txt", "lost?");
  WriteFile(dir_ / "top" / "b.txt", "b");
  WriteFile(dir_ / "top" / "p\\q.txt", "lost?");
  WriteFile(dir_ / "outside" / "o.txt", "o");
  WriteFile(dir_ / "outside" / "r\\s.txt", "left out");
  WriteFile(dir_ / "linked" / "c.txt", "c");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "linked" / "out");
  int n = 0;
  for (unsigned jobs : {1u, 8u}) {
    SetJobs(jobs);
    for (const std::string& name : {Path("t"), Path("t") + "/*.*", Path("top") + "/*.*", Path("top") + "/*"}) {
      SCOPED_TRACE(name + ", jobs " + std::to_string(jobs));
      const std::string zip = Path("u" + std::to_string(n++) + ".zip");
      EXPECT_EQ(Request(zip, {name}).Run(), pack::kErrUnnamable);
      EXPECT_FALSE(fs::exists(zip));
    }
  }
  SetJobs(0);
  ASSERT_EQ(Request(Path("linked.zip"), {Path("linked")}).Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("linked.zip")),
            (std::map<std::string, std::string>{
                {"linked/", ""}, {"linked/c.txt", "c"}, {"linked/out/", ""}, {"linked/out/o.txt", "o"}}));
  Request flat(Path("flat.zip"), {Path("top") + "/*.*"});
  flat.words[pack::kRecurse] = 0;
  ASSERT_EQ(flat.Run(), pack::kOk);
  EXPECT_EQ(Entries(Path("flat.zip")), (std::map<std::string, std::string>{{"b.txt", "b"}}));
}

// The entries of archive in the order it holds them.
std::vector<std::string> EntryOrder(const std::string& archive) {
  pack::ZipReader r;
  std::string why;
  EXPECT_TRUE(r.Open(archive.c_str(), 0, pack::kToEnd, &why)) << why;
  std::vector<std::string> names;
  for (const pack::ZipEntry& e : r.Entries()) names.push_back(e.name);
  return names;
}

// The entries of the tree at dir (named rel) as a walk of one thread gives
// them: each folder before what it holds, its entries in byte order, a
// subfolder's whole tree where its name falls.
void SortedWalk(const fs::path& dir, const std::string& rel, std::vector<std::string>* out) {
  out->push_back(rel + "/");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (fs::is_directory(dir / n)) SortedWalk(dir / n, rel + "/" + n, out);
    else out->push_back(rel + "/" + n);
  }
}

// A large folder's status calls are settled in runs by several threads, and
// the listings of a wide and deep tree are made ahead of the walk (more of
// them than may be ahead at once): whatever the workers' number, the bytes
// are the same and the entries come in the order of a walk of one thread.
// A folder that is gone (or cannot be opened) by the time its listing is
// made fails the job with the system's reason, and no archive appears.
TEST_F(PackPosix, LargeFoldersAndListingsAheadKeepTheWalksOrderAndBytes) {
  const fs::path t = dir_ / "t";
  for (int i = 0; i < 1500; ++i) WriteFile(t / "large" / ("f" + std::to_string(i) + ".txt"), std::to_string(i));
  for (const char* sub : {"a", "m", "z"}) WriteFile(t / "large" / sub / "in.txt", sub);
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j) {
      const fs::path d = t / "wide" / ("d" + std::to_string(i)) / ("e" + std::to_string(j));
      if (j % 5 == 0) fs::create_directories(d);  // an empty one now and then
      else WriteFile(d / "x.txt", std::to_string(i * 24 + j));
    }
  fs::path deep = t / "deep";
  for (int i = 0; i < 30; ++i) deep /= "l" + std::to_string(i);
  WriteFile(deep / "bottom.txt", "bottom");
  std::vector<std::string> want;
  SortedWalk(t, "t", &want);
  fs::current_path(dir_);

  std::string first;
  for (unsigned jobs : {1u, 2u, 16u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    SetJobs(jobs);
    const std::string zip = Path("j" + std::to_string(jobs) + ".zip");
    ASSERT_EQ(Request(zip, {"t"}).Run(), pack::kOk);
    EXPECT_EQ(EntryOrder(zip), want);
    const std::string bytes = ReadFile(zip);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "archive made with " << jobs << " workers differs";
  }

  // A folder opened through the listing of its parent: removed just before
  // (gone), or refused (as one the user may not enter, which root still may).
  static fs::path gVictim;
  static int gWhy = 0;
  const struct {
    const char* folder;  // below t/, its parent listed first
    int why;             // 0: removed
  } cases[] = {
      {"wide/d7/e3", 0},
      {"large/m", 0},
      {"deep/l0/l1/l2", EACCES},
      {"wide/d20", EACCES},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path victim = t / c.folder;
    const std::string keep = victim.string() + ".kept";
    fs::rename(victim, keep);  // each case starts from the whole tree
    for (unsigned jobs : {1u, 2u, 16u}) {
      SCOPED_TRACE(std::string(c.folder) + ", jobs " + std::to_string(jobs));
      SetJobs(jobs);
      fs::remove_all(victim);
      fs::copy(keep, victim, fs::copy_options::recursive);
      gVictim = fs::weakly_canonical(victim);
      gWhy = c.why;
      const std::string zip = Path("v" + std::to_string(n++) + ".zip");
      const plat::SysTable saved = plat::Sys();
      plat::Sys().openIn = [](intptr_t folder, const char* name, bool asNewFile) -> intptr_t {
        std::error_code ec;
        const fs::path at = fs::read_symlink("/proc/self/fd/" + std::to_string(folder), ec) / name;
        if (!asNewFile && !ec && at == gVictim) {
          if (gWhy) {
            errno = gWhy;
            return -1;
          }
          fs::remove_all(gVictim, ec);
        }
        return plat::DefaultSys().openIn(folder, name, asNewFile);
      };
      const uint32_t rc = Request(zip, {"t"}).Run();
      const int error = plat::LastError();
      plat::Sys() = saved;
      EXPECT_EQ(rc, pack::kErrRead);
      EXPECT_EQ(error, c.why ? c.why : ENOENT);
      EXPECT_FALSE(fs::exists(zip));
    }
    fs::remove_all(victim);
    fs::rename(keep, victim);
  }
}

}  // namespace

namespace {

using namespace pack_test;

size_t ThreadsNow() {
  size_t n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

size_t gMostThreads = 0;
int PACK_CALL CountThreadsThenCancel(uint32_t done) {
  gMostThreads = std::max(gMostThreads, ThreadsNow());
  return done >= 2 ? 1 : 0;  // cancel while the large entry's pieces are in flight
}

class PackThreads : public testing_support::Scratch {
 protected:
  void TearDown() override {
    SetJobs(0);
    Scratch::TearDown();
  }
};

TEST_F(PackThreads, WorkersEndWithTheCallAndACancelStopsThem) {
  WriteFile(dir_ / "t" / "a.txt", "a");
  WriteFile(dir_ / "t" / "b.txt", TextBytes(12 * 1024 * 1024, 71));
  WriteFile(dir_ / "t" / "c.txt", "c");
  ASSERT_EQ(Request(Path("old.zip"), {Path("t/a.txt")}).Run(), pack::kOk);
  const auto before = Snapshot(dir_);
  SetJobs(6);
  const size_t threads = ThreadsNow();
  gMostThreads = 0;
  Request r(Path("old.zip"), {Path("t")});
  r.words[pack::kProgress] = reinterpret_cast<PackWord>(&CountThreadsThenCancel);
  EXPECT_EQ(r.Run(), pack::kErrCancelled);
  EXPECT_EQ(ThreadsNow(), threads);  // no worker outlives the call
  EXPECT_GT(gMostThreads, threads);  // the workers ran inside it
  EXPECT_EQ(Snapshot(dir_), before);
}

}  // namespace
