// Anchored folders against links planted in the target: never followed,
// never written through, replaced as links.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Runs plat's folder-handle calls on POSIX against planted links, a pipe and forced system-call
// failures, and checks that nothing outside the opened folder changes. Each test starts with two
// sibling folders: target, held open as root_, and outside, whose victim.txt is what a followed
// link would reach. Tests plant entries by path with raw calls such as symlink, act through a
// folder handle, then look at both folders by path again. One later test swaps entries of the
// global plat::Sys() table to force failures, and the last compares the two ways of listing a
// folder.
class AnchoredPosix : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_TRUE(plat::CreateFolder(Path("target").c_str()));
    ASSERT_TRUE(plat::CreateFolder(Path("outside").c_str()));
    WriteFile(Path("outside/victim.txt"), "victim");
    root_ = plat::OpenFolder(Path("target").c_str());
    ASSERT_NE(root_, plat::kInvalidFolder);
  }
  void TearDown() override {
    plat::CloseFolder(root_);
    Scratch::TearDown();
  }
  // Starts invalid because TearDown runs even when an ASSERT in SetUp stops early; CloseFolder
  // then gets this value rather than an indeterminate one.
  plat::FolderHandle root_ = plat::kInvalidFolder;
};

TEST_F(AnchoredPosix, AFolderLinkIsNeverEntered) {
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("target/link").c_str()), 0);
  // With create set, a call that only saw that the name exists could go on to open it, so both
  // modes have to refuse the link.
  for (bool create : {false, true}) {
    SCOPED_TRACE(create);
    EXPECT_EQ(plat::OpenSubFolder(root_, "link", create), plat::kInvalidFolder);
  }
  // Exact equality: a link to a folder has both bits, and finding them after the loop shows that
  // create put no real folder in the link's place.
  EXPECT_EQ(plat::AttributesIn(root_, "link"), plat::kAttrReparsePoint | plat::kAttrDirectory);
  EXPECT_FALSE(fs::exists(Path("outside/planted.txt")));
}

TEST_F(AnchoredPosix, AFileLinkIsNeverReadThrough) {
  ASSERT_EQ(::symlink(Path("outside/victim.txt").c_str(), Path("target/x.txt").c_str()), 0);
  // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
  // blocking open would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(Path("target/pipe").c_str(), 0600), 0);
  EXPECT_EQ(plat::OpenReadIn(root_, "x.txt"), plat::kInvalidFile);
  // A pipe never holds the open; it gives nothing to read.
  plat::FileHandle h = plat::OpenReadIn(root_, "pipe");
  // Either outcome passes: the open may refuse the pipe, or hand out a handle from which a read
  // fails or gives 0 bytes.
  if (h != plat::kInvalidFile) {
    char buf[4];
    uint32_t got = 0;
    EXPECT_FALSE(plat::ReadBytes(h, buf, sizeof buf, &got) && got > 0);
    plat::CloseFile(h);
  }
}

TEST_F(AnchoredPosix, AFileLinkIsReplacedNeverWrittenThrough) {
  ASSERT_EQ(::symlink(Path("outside/victim.txt").c_str(), Path("target/x.txt").c_str()), 0);
  ASSERT_EQ(::symlink(Path("outside/nothing.txt").c_str(), Path("target/dangling").c_str()), 0);
  EXPECT_EQ(plat::CreateFileIn(root_, "x.txt", false), plat::kInvalidFile);
  // An ordinary creating open follows a link to nothing and makes the file it names, here
  // outside/nothing.txt, so this link has to be refused just like the one to a real file.
  EXPECT_EQ(plat::CreateFileIn(root_, "dangling", false), plat::kInvalidFile);
  EXPECT_FALSE(fs::exists(Path("outside/nothing.txt")));
  EXPECT_EQ(plat::AttributesIn(root_, "dangling"), plat::kAttrReparsePoint);

  for (const char* name : {"x.txt", "dangling"}) {
    SCOPED_TRACE(name);
    plat::FileHandle f = plat::CreateFileIn(root_, name, true);
    ASSERT_NE(f, plat::kInvalidFile);
    uint32_t put = 0;
    EXPECT_TRUE(plat::WriteBytes(f, "mine", 4, &put));
    EXPECT_TRUE(plat::CloseFile(f));
    struct stat st;
    // lstat looks at the entry itself; stat would follow a surviving x.txt link to victim.txt and
    // report a regular file as well.
    ASSERT_EQ(::lstat(Path(std::string("target/") + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  // Had the link been opened for writing, victim.txt would now hold "mine", or "mineim" without
  // truncation.
  EXPECT_EQ(ReadFile(Path("outside/victim.txt")), "victim");
  EXPECT_FALSE(fs::exists(Path("outside/nothing.txt")));
  EXPECT_EQ(ReadFile(Path("target/x.txt")), "mine");
}

TEST_F(AnchoredPosix, TheChosenFolderMayBeALinkAndIsHeldByDescriptor) {
  ASSERT_EQ(::symlink(Path("target").c_str(), Path("via").c_str()), 0);
  plat::FolderHandle via = plat::OpenFolder(Path("via").c_str());
  ASSERT_NE(via, plat::kInvalidFolder);
  // Swapping the folder for a link afterwards does not move the writes.
  ASSERT_EQ(::rename(Path("target").c_str(), Path("moved").c_str()), 0);
  // From here the path via leads through target to outside, while the handle still refers to the
  // folder now called moved. A create that resolved the path again would leave y.txt in outside.
  ASSERT_EQ(::symlink(Path("outside").c_str(), Path("target").c_str()), 0);
  plat::FileHandle f = plat::CreateFileIn(via, "y.txt", false);
  ASSERT_NE(f, plat::kInvalidFile);
  EXPECT_TRUE(plat::CloseFile(f));
  plat::CloseFolder(via);
  EXPECT_TRUE(fs::exists(Path("moved/y.txt")));
  EXPECT_FALSE(fs::exists(Path("outside/y.txt")));
}

TEST_F(AnchoredPosix, TimesAreSetOnTheLinkItself) {
  ASSERT_EQ(::symlink(Path("outside/victim.txt").c_str(), Path("target/l").c_str()), 0);
  struct stat before;
  // stat follows the link and lstat below does not; the pair separates victim.txt's time from the
  // link's own.
  ASSERT_EQ(::stat(Path("outside/victim.txt").c_str(), &before), 0);
  EXPECT_TRUE(plat::SetModTimeIn(root_, "l", 1000000000));
  struct stat after, link;
  ASSERT_EQ(::stat(Path("outside/victim.txt").c_str(), &after), 0);
  ASSERT_EQ(::lstat(Path("target/l").c_str(), &link), 0);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(link.st_mtime, 1000000000);
}

}  // namespace

namespace {

// Each anchored call fails with the reason of the system call that failed
// under it, put in through the table.
TEST_F(AnchoredPosix, FaultsThroughTheTableKeepTheirReason) {
  WriteFile(Path("target/f.txt"), "f");
  // A copy, not a reference: the faults below write into the live table, and this is what it is
  // restored from.
  const plat::SysTable saved = plat::Sys();
  const struct {
    const char* what;
    // Plain function pointers, so the lambdas capture nothing: they reach the table through
    // plat::Sys() and get the folder as an argument.
    void (*fault)();
    bool (*fails)(plat::FolderHandle root);
    int code;
  } cases[] = {
      {"OpenSubFolder",
       [] {
         plat::Sys().makeFolderIn = [](intptr_t, const char*) {
           errno = EACCES;
           return false;
         };
       },
       [](plat::FolderHandle root) {
         return plat::OpenSubFolder(root, "new", true) == plat::kInvalidFolder;
       },
       EACCES},
      {"CreateFileIn",
       [] {
         plat::Sys().openIn = [](intptr_t, const char*, bool) -> intptr_t {
           errno = ENOSPC;
           return -1;
         };
       },
       [](plat::FolderHandle root) {
         return plat::CreateFileIn(root, "g.txt", true) == plat::kInvalidFile;
       },
       ENOSPC},
      {"AttributesIn",
       [] {
         plat::Sys().statusIn = [](intptr_t, const char*, bool, void*) {
           errno = EIO;
           return false;
         };
       },
       [](plat::FolderHandle root) {
         // f.txt exists, so kNoAttributes does not by itself mean a missing name; the last error
         // tells the cases apart.
         return plat::AttributesIn(root, "f.txt") == plat::kNoAttributes;
       },
       EIO},
      {"SetModTimeIn",
       [] {
         plat::Sys().setModTimeIn = [](intptr_t, const char*, int64_t) {
           errno = EPERM;
           return false;
         };
       },
       [](plat::FolderHandle root) { return !plat::SetModTimeIn(root, "f.txt", 0); }, EPERM},
      // The refusal comes from the move itself: a name that appears at the
      // goal after any look beforehand is never replaced.
      {"MoveIn",
       [] {
         plat::Sys().moveIn = [](intptr_t, const char*, intptr_t) {
           errno = EEXIST;
           return false;
         };
       },
       [](plat::FolderHandle root) { return !plat::MoveIn(root, "f.txt", root); }, EEXIST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    // Cleared so that a code left by the previous case cannot pass for this one's.
    plat::SetLastError(0);
    EXPECT_TRUE(c.fails(root_));
    EXPECT_EQ(plat::LastError(), c.code);
    // Restored in each round so that one fault is active at a time; the EXPECTs above do not leave
    // the loop when they fail.
    plat::Sys() = saved;
  }
  EXPECT_FALSE(fs::exists(Path("target/new")));
  EXPECT_FALSE(fs::exists(Path("target/g.txt")));
  EXPECT_EQ(testing_support::ReadFile(Path("target/f.txt")), "f");
}

// A listing through the handle tells links by their own bit (a link to
// nothing has it alone) and leaves out names holding '\\', which the search
// for such names still finds and the listing in two steps counts.
TEST_F(AnchoredPosix, AListingByHandleTellsLinksAndLeavesOutBackslashNames) {
  WriteFile(Path("target/file.txt"), "f");
  WriteFile(Path("target/back\\slash.txt"), "b");
  ASSERT_EQ(symlink(Path("outside/victim.txt").c_str(), Path("target/to-file").c_str()), 0);
  ASSERT_EQ(symlink(Path("outside").c_str(), Path("target/to-folder").c_str()), 0);
  ASSERT_EQ(symlink(Path("nothing").c_str(), Path("target/to-nothing").c_str()), 0);
  struct Seen {
    std::string names;
    uint32_t file = 0, toFile = 0, toFolder = 0, toNothing = 0;
  } seen;
  auto keep = [](const plat::FindData& fd, void* context) {
    Seen* s = static_cast<Seen*>(context);
    s->names += std::string(fd.name) + ";";
    const std::string name = fd.name;
    if (name == "file.txt") s->file = fd.attributes;
    if (name == "to-file") s->toFile = fd.attributes;
    if (name == "to-folder") s->toFolder = fd.attributes;
    if (name == "to-nothing") s->toNothing = fd.attributes;
  };
  ASSERT_TRUE(plat::ListFolderIn(root_, keep, &seen));
  EXPECT_EQ(seen.names, "file.txt;to-file;to-folder;to-nothing;");
  EXPECT_EQ(seen.file & plat::kAttrReparsePoint, 0u);
  EXPECT_EQ(seen.toFile & (plat::kAttrReparsePoint | plat::kAttrDirectory), plat::kAttrReparsePoint);
  EXPECT_EQ(seen.toFolder & (plat::kAttrReparsePoint | plat::kAttrDirectory),
            plat::kAttrReparsePoint | plat::kAttrDirectory);
  EXPECT_EQ(seen.toNothing, plat::kAttrReparsePoint);
  char buf[260];
  // Asked while back\slash.txt is the only such name, so there is no doubt which one lands in buf;
  // two\of.txt is added afterwards.
  EXPECT_GT(plat::UnnamableEntry(Path("target").c_str(), false, buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "back\\slash.txt");
  // The listing in two steps counts what it leaves out, and a link's entry
  // settled later is what the whole listing gave.
  WriteFile(Path("target/two\\of.txt"), "t");
  uint32_t count = 0, unnamable = 0;
  plat::NameListing names = plat::ListNamesIn(root_, &count, &unnamable);
  ASSERT_TRUE(names);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(unnamable, 2u);
  plat::FindData fd;
  // Indexes follow the order of the whole listing: 0 file.txt, 1 to-file, 2 to-folder, 3
  // to-nothing. The two backslash names take no index.
  ASSERT_TRUE(plat::SettleNameAt(names, 3, &fd));
  EXPECT_STREQ(fd.name, "to-nothing");
  EXPECT_EQ(fd.attributes, plat::kAttrReparsePoint);
  ASSERT_TRUE(plat::SettleNameAt(names, 2, &fd));
  EXPECT_EQ(fd.attributes, seen.toFolder);
  // The names were taken before this, so index 0 still stands for file.txt and the loss shows only
  // when that entry is settled.
  ASSERT_EQ(unlink(Path("target/file.txt").c_str()), 0);
  plat::SetLastError(0);
  EXPECT_FALSE(plat::SettleNameAt(names, 0, &fd));  // gone since: no entry, and why
  EXPECT_EQ(plat::LastError(), ENOENT);
  plat::EndNameListing(names);
}

}  // namespace
