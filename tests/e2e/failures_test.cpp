// End to end: what a failed build shows, what it leaves, and why it says it
// failed. A good output from an earlier run survives every failure byte for
// byte, nothing else is left beside it, and the last error keeps the reason.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/builds_fixture.h"

namespace {

using namespace testing_support;

using Boxes = std::vector<std::pair<std::string, std::string>>;  // caption, text

// Captions of the two boxes a failed build may show. In the expectations below the first goes with
// the one file that could not be opened, and the second with a folder whose walk failed. Boxes are
// compared as whole strings, so a change of wording in the library has to be made here too.
const char kCouldNot[] = "Could not open file";
const char kCanNot[] = "Can not open file";

// Every file below root whose name is a build's scratch name or the archive
// library's temporary.
std::vector<std::string> Leftovers(const fs::path& root) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    // Only the last part of the path is tested, so a match does not depend on where the tests run.
    // Folders are tested like files.
    std::string name = e.path().filename().string();
    if (IsScratchName(name) || e.path().extension() == ".tmp") found.push_back(e.path().string());
  }
  return found;
}

// Adds to Builds one plain file and one tree to pack, so that the list mode and the SrcDir mode
// both have input that can succeed before a test breaks something.
class Failures : public Builds {
 protected:
  void SetUp() override {
    Builds::SetUp();
    WriteFile(dir_ / "have.txt", "h");
    MakeTree(dir_ / "src");
  }
  // Puts every companion back, then removes the named one (may be null).
  void Companions(const char* missing) {
    // Rewriting the whole set undoes the removal made by the case before, so each case lacks at
    // most its own companion and the order of cases does not matter.
    for (const auto& comp : kCompanions) WriteFile(mod_ / comp.first, comp.second);
    if (missing) fs::remove(mod_ / missing);
  }
  std::string List(const std::vector<std::string>& files) {
    // The count covers every entry, but an empty string gets no key line. List({"a", ""}) gives a
    // count of 2 with file1 alone, which is how the "listed key missing" cases are made.
    std::string text = "[Source Files]\nSource Files=" + std::to_string(files.size()) + "\n";
    for (size_t i = 0; i < files.size(); ++i)
      if (!files[i].empty()) text += "file" + std::to_string(i + 1) + "=" + files[i] + "\n";
    return text;
  }
};

// ------------------------------------------------------------ both builds

// ------------------------------------------------------------ MakeEXE32

TEST_F(Failures, Exe32FailureLeavesTheEarlierPackageAndNothingElse) {
  fs::create_directories(dir_ / "out");
  const std::string dest = Path("out/trip.exe");
  Companions(nullptr);
  // A build that works comes first. It gives the bytes every failure must preserve, and shows that
  // the set-up is sound, so that a later 0 comes from the case's own fault.
  ASSERT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + dest + "\n" + List({Path("have.txt")}))), 1);
  const std::string good = ReadFile(dest);

  const struct {
    const char* name;
    std::string mailPack;  // the [MailPack] keys besides DestDir
    std::string list;
    // Null leaves all companions in place.
    const char* missingCompanion;
    // Compared in full and in order; an empty list means the build must fail without a box.
    Boxes boxes;
    bool notFound;  // the last error says "nothing there"
  } cases[] = {
      {"stub missing", "", List({Path("have.txt")}), "expvw32.exe",
       {{kCouldNot, (mod_ / "expvw32.exe").string()}}, true},
      {"support missing", "", List({Path("have.txt")}), "unpack.dll",
       {{kCouldNot, (mod_ / "unpack.dll").string()}}, true},
      {"second listed file missing", "", List({Path("have.txt"), Path("none.txt")}), nullptr,
       {{kCouldNot, Path("none.txt")}}, true},
      {"listed key missing", "", List({Path("have.txt"), ""}), nullptr, {{kCouldNot, ""}}, false},
      {"SrcDir missing", "SrcDir=" + Path("nowhere") + "\n", "", nullptr, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Companions(c.missingCompanion);
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + dest + "\n" + c.mailPack + c.list)), 0);
    EXPECT_EQ(boxes.boxes, c.boxes);
    // Checked one way only: a case with notFound false claims nothing about the last error.
    if (c.notFound) {
      EXPECT_TRUE(plat::IsNotFoundError(plat::LastError())) << plat::LastError();
    }
    EXPECT_EQ(ReadFile(dest), good);
    // The exact listing also catches a stray file whose name Leftovers would not know; Leftovers
    // in turn looks through the whole of dir_, not just the output folder.
    EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"trip.exe"});
    EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
    // A failed build must leave the process in the working folder it was called from. Both sides
    // have links resolved, or equal folders could compare as different.
    EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
  }
}

TEST_F(Failures, Exe32OutputThatCannotBeMadeShowsNoBoxAndKeepsTheReason) {
  Companions(nullptr);
  fs::create_directories(dir_ / "out" / "trip.exe");  // a folder where the package would go
  const struct {
    const char* name;
    std::string dest;
  } cases[] = {
      {"folder of DestDir missing", Path("no/such/dir") + "/p.exe"},
      {"DestDir is a folder", Path("out/trip.exe")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoxRecorder boxes;
    // Cleared first, so that a code left by earlier work cannot satisfy the check for a reason
    // below.
    plat::SetLastError(0);
    EXPECT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + c.dest + "\n" + List({Path("have.txt")}))), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_NE(plat::LastError(), 0);
    // The first missing parent is looked for: a failed build must not have created any part of
    // no/such/dir.
    EXPECT_FALSE(fs::exists(dir_ / "no"));
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "trip.exe"));
    EXPECT_TRUE(fs::is_empty(dir_ / "out" / "trip.exe"));
    EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"trip.exe"});
    EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  }
}

// A DestDir the caller could not open for writing is refused as a
// create-always of it would be: no box, 0, the file as it was. Read-only
// for this user where it is; for one who may write anything (the
// superuser), an open for writing that the system refuses.
TEST_F(Failures, Exe32DestDirTheCallerMayNotWriteIsRefusedAsACreateWouldBe) {
  fs::create_directories(dir_ / "out");
  const fs::path dest = dir_ / "out" / "trip.exe";
  WriteFile(dest, "the user's file");
  fs::permissions(dest, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  // Opening for append leaves the content alone, yet tells whether this user can write in spite of
  // the read-only permissions.
  const bool mayWriteAll = static_cast<bool>(std::ofstream(dest, std::ios::app));
  for (bool refusedOpen : {false, true}) {
    SCOPED_TRACE(refusedOpen ? "open for writing refused" : "read-only");
    // For such a user the read-only round would prove nothing, so it is left out. The round with
    // the refused open runs for everyone.
    if (!refusedOpen && mayWriteAll) continue;
    SysRestorer restore;
    if (refusedOpen)
      plat::Sys().open = [](const char* path, int kind) -> plat::FileHandle {
        // Only a read-write open of a path containing trip.exe is refused, so reading the sources
        // and companions still works.
        if (kind == plat::kOpenReadWrite && std::string(path).find("trip.exe") != std::string::npos) {
          plat::SetLastError(TRALVO_IO_CODE);
          return plat::kInvalidFile;
        }
        // Goes to the default table, because Sys().open is now this very function and would call
        // itself without end.
        return plat::DefaultSys().open(path, kind);
      };
    BoxRecorder boxes;
    plat::SetLastError(0);
    EXPECT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + dest.string() + "\n" + List({Path("have.txt")}))), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_NE(plat::LastError(), 0);
    EXPECT_EQ(ReadFile(dest), "the user's file");
    // A build must not lift the write protection to get its way and leave it lifted.
    EXPECT_EQ(fs::status(dest).permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"trip.exe"});
    EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  }
}

TEST_F(Failures, NoDestDirFailsEitherBuildTouchingNothing) {
  const std::string ini = Ini(List({Path("have.txt")}));
  // Taken after Ini, so that whatever it adds is not put down to the builds. The caller's folder
  // is watched too, since it is the working folder, where a package without a destination might
  // land.
  const std::vector<std::string> top = Listing(dir_), caller = Listing(dir_ / "caller");
  BoxRecorder boxes;
  EXPECT_EQ(MakeExe32(ini), 0);
  EXPECT_EQ(MakeExe(ini), 0);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(Listing(dir_), top);
  EXPECT_EQ(Listing(dir_ / "caller"), caller);
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
}

// ------------------------------------------------------------ MakeEXE

TEST_F(Failures, ExeFailureLeavesTheEarlierArchiveAndNothingElse) {
  const std::string dest = Path("mail.zip");
  Companions(nullptr);
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + dest + "\n" + List({Path("have.txt")}))), 1);
  const std::string good = ReadFile(dest);
  // The archive lies in dir_ itself here, so this listing is of the whole test folder, with the
  // good mail.zip already in it.
  const std::vector<std::string> listing = Listing(dir_);

  // The last case has both a missing SrcDir and a usable list. The expected box names the folder,
  // so the build must not fall back on the list.
  const struct {
    const char* name;
    std::string mailPack;
    std::string list;
    const char* missingCompanion;
    Boxes boxes;
    bool notFound;  // the last error says "nothing there"
  } cases[] = {
      {"short-name stub missing", "", List({Path("have.txt")}), "expvw.exe",
       {{kCouldNot, (mod_ / "expvw.exe").string()}}, true},
      {"support missing", "", List({Path("have.txt")}), "lzexpand.dlx",
       {{kCouldNot, (mod_ / "lzexpand.dlx").string()}}, true},
      {"listed file missing", "", List({Path("none.txt")}), nullptr, {{kCouldNot, Path("none.txt")}},
       true},
      {"listed key missing", "", List({Path("have.txt"), ""}), nullptr, {{kCouldNot, ""}}, false},
      {"nothing configured", "", "[Source Files]\nSource Files=0\n", nullptr, {}, false},
      // A configured folder that is not there is not an empty list.
      {"SrcDir without a short form", "SrcDir=" + Path("nowhere") + "\n", List({Path("have.txt")}),
       nullptr, {{kCanNot, Path("nowhere")}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Companions(c.missingCompanion);
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + dest + "\n" + c.mailPack + c.list)), 0);
    EXPECT_EQ(boxes.boxes, c.boxes);
    if (c.notFound) {
      EXPECT_TRUE(plat::IsNotFoundError(plat::LastError())) << plat::LastError();
    }
    EXPECT_EQ(ReadFile(dest), good);
    EXPECT_EQ(Listing(dir_), listing);
    EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
  }
}

TEST_F(Failures, ExeFileThatCannotBeOpenedDeepInTheTreeShowsItsBoxesOutward) {
  WriteFile(dir_ / "deep" / "A" / "B" / "x.txt", "x");
  WriteFile(dir_ / "deep" / "z.txt", "after");
  SysRestorer restore;
  plat::Sys().open = [](const char* path, int kind) -> plat::FileHandle {
    std::string p(path);
    // The size test comes first because size() - 5 would wrap round for a shorter path and compare
    // would throw.
    if (p.size() >= 5 && p.compare(p.size() - 5, 5, "x.txt") == 0) return plat::kInvalidFile;
    return plat::DefaultSys().open(path, kind);
  };
  BoxRecorder boxes;
  std::string src = Path("deep");
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + src + "\nDestDir=" + Path("mail.zip") + "\n")), 0);
  std::string s = Short(src) + "\\";
  // Innermost first: the file, then each subfolder on the way out. The SrcDir folder itself gets
  // no box. The paths are expected in short form.
  Boxes want = {{kCouldNot, s + "A\\B\\x.txt"}, {kCanNot, s + "A\\B\\"}, {kCanNot, s + "A\\"}};
  EXPECT_EQ(boxes.boxes, want);
  EXPECT_FALSE(fs::exists(dir_ / "mail.zip"));
  EXPECT_EQ(Leftovers(dir_), std::vector<std::string>{});
}

TEST_F(Failures, ExeEntryPathTooLongEndsTheWalkAsAFailure) {
  // Even in short form the folder and the long name together pass 259.
  fs::path deep = dir_ / "long" / "deepfolder" / "deepfolder";
  // The name has 244 characters, which leaves 15 before 259 is reached. Two folders shortened to 8
  // characters with their separators already take 18.
  WriteFile(deep / (std::string(240, 'n') + ".txt"), "x");
  BoxRecorder boxes;
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("long") + "\nDestDir=" + Path("m.zip") + "\n")), 0);
  ASSERT_FALSE(boxes.boxes.empty());
  EXPECT_EQ(boxes.boxes[0].first, kCouldNot);
  // The full path is longer than this, so the box holds a cut text and only its length is
  // compared.
  EXPECT_EQ(boxes.boxes[0].second.size(), 259u);
  for (size_t i = 1; i < boxes.boxes.size(); ++i) EXPECT_EQ(boxes.boxes[i].first, kCanNot);
  EXPECT_FALSE(fs::exists(dir_ / "m.zip"));
}

TEST_F(Failures, ExeArchiveStepFailureIsReportedAndTheExistingFileKept) {
  // The file already at the destination is what makes the archive step fail: its bytes are no
  // archive that could be added to.
  WriteFile(dir_ / "mail.zip", "not an archive");
  const std::string ini = Ini("[MailPack]\nDestDir=" + Path("mail.zip") + "\n" + List({Path("have.txt")}));
  const std::vector<std::string> listing = Listing(dir_);
  EXPECT_EQ(MakeExe(ini), 0);
  EXPECT_EQ(ReadFile(dir_ / "mail.zip"), "not an archive");
  EXPECT_EQ(Listing(dir_), listing);
}

TEST_F(Failures, ExeTempPackageThatCannotBeCreatedFailsKeepingTheReason) {
  plat::SetLastError(0);
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nDestDir=" + Path("missing") + "/mail.zip\n" +
                        List({Path("have.txt")}))),
            0);
  EXPECT_TRUE(plat::IsNotFoundError(plat::LastError())) << plat::LastError();
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// ------------------------------------------------------------ faults

// The fault put in: the n-th call of one table entry fails with code.
struct Fault {
  int failAt;  // 0: count only
  int calls;
  int code;
};
// Shared with the two functions below, which have the signatures of table entries and so no
// parameter for it. It must be set afresh before each run, or the count goes on from the last one.
Fault g_fault;

int64_t FaultyWrite(plat::FileHandle h, const void* buf, uint32_t size) {
  // Counted before the comparison, so calls are numbered from 1 and a failAt of 0 never matches.
  // Just one call fails; later ones work again, which exposes a build that ignores the failure and
  // carries on.
  if (++g_fault.calls == g_fault.failAt) {
    plat::SetLastError(g_fault.code);
    return -1;
  }
  return plat::DefaultSys().write(h, buf, size);
}

bool FaultyRename(const char* from, const char* to) {
  if (++g_fault.calls == g_fault.failAt) {
    plat::SetLastError(g_fault.code);
    // The real rename is not reached, so both paths stay as they were.
    return false;
  }
  return plat::DefaultSys().rename(from, to);
}

enum FaultEntry { kWrite, kRename };

// Runs build with the n-th write (or rename) failing, for every n the
// build reaches, and each code: the build fails with the code as its last
// error, and leaves dest and its folder as they were.
void EveryCallFails(FaultEntry entry, const std::string& dest, const fs::path& folder,
                    const std::function<int()>& build,
                    const std::function<std::vector<std::string>()>& listing) {
  // A first run without a fault counts the calls. A failed ASSERT in here ends this function only,
  // and the calling test goes on.
  int calls = 0;
  {
    SysRestorer restore;
    g_fault = Fault{0, 0, 0};
    if (entry == kWrite) plat::Sys().write = FaultyWrite;
    else plat::Sys().rename = FaultyRename;
    ASSERT_EQ(build(), 1);
    calls = g_fault.calls;
  }
  // With no calls the loops below would run nothing and the test would pass without having tried a
  // fault.
  ASSERT_GT(calls, 0);
  // Read after the counting run, since that run has just written dest anew.
  const std::string good = ReadFile(dest);
  const std::vector<std::string> before = listing();
  for (int code : {TRALVO_NO_SPACE_CODE, TRALVO_IO_CODE}) {
    // With 3 calls counted, n runs from 1 to 3 for each of the two codes, which makes 6 builds.
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(calls) + ", code " +
                   std::to_string(code));
      int rc = 0;
      {
        // The inner block ends before the results are checked, so the fault is in place for the
        // build alone.
        SysRestorer restore;
        g_fault = Fault{n, 0, code};
        if (entry == kWrite) plat::Sys().write = FaultyWrite;
        else plat::Sys().rename = FaultyRename;
        BoxRecorder boxes;
        rc = build();
        // No source is blamed; a walk that stops inside a subfolder names
        // each enclosing one, as every failed subfolder walk does, and an
        // archive step that failed leaves a payload that cannot be opened.
        for (const auto& b : boxes.boxes)
          EXPECT_TRUE(b.first == kCanNot || (b.first == kCouldNot && IsScratchName(b.second)))
              << b.first << ": " << b.second;
      }
      EXPECT_EQ(rc, 0);
      // Clean-up after the failed call must not replace its code with another.
      EXPECT_EQ(plat::LastError(), code);
      EXPECT_EQ(ReadFile(dest), good);
      EXPECT_EQ(listing(), before);
      EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
    }
  }
}

TEST_F(Failures, Exe32EveryWriteAndRenameThatFailsFailsTheBuild) {
  fs::create_directories(dir_ / "out");
  const std::string dest = Path("out/trip.exe");
  for (const std::string& mode : {"SrcDir=" + Path("src") + "\n", std::string()}) {
    SCOPED_TRACE(mode.empty() ? "list" : "tree");
    const std::string ini =
        Ini("[MailPack]\nDestDir=" + dest + "\n" + mode + List({Path("have.txt"), Path("src/a.txt")}));
    // Puts a package in place before the counting run, so that this run replaces an existing file
    // just as the failing runs do and its count fits them.
    ASSERT_EQ(MakeExe32(ini), 1);
    auto build = [&] { return MakeExe32(ini); };
    auto listing = [&] { return Listing(dir_ / "out"); };
    EveryCallFails(kWrite, dest, dir_, build, listing);
    EveryCallFails(kRename, dest, dir_, build, listing);
  }
}

TEST_F(Failures, ExeEveryWriteAndRenameThatFailsFailsTheBuild) {
  const std::string dest = Path("mail.zip");
  for (const std::string& mode : {"SrcDir=" + Path("src") + "\n", std::string()}) {
    SCOPED_TRACE(mode.empty() ? "list" : "tree");
    const std::string ini =
        Ini("[MailPack]\nDestDir=" + dest + "\n" + mode + List({Path("have.txt"), Path("src/a.txt")}));
    ASSERT_EQ(MakeExe(ini), 1);
    auto build = [&] { return MakeExe(ini); };
    // Covers all of dir_, because the archive is written there and not in a folder of its own.
    auto listing = [&] { return Listing(dir_); };
    EveryCallFails(kWrite, dest, dir_, build, listing);
    EveryCallFails(kRename, dest, dir_, build, listing);
  }
}

}  // namespace
