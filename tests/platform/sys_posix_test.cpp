// The fault table of the POSIX body: every system call the body makes goes
// through it, so a fault put into any entry reaches the call that needs it,
// which fails with the fault's reason as the last error.
#include <errno.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "helpers.h"
#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using plat_test::ReadAll;
using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Puts the live system table back whatever a test swapped in.
class SysFaults : public Scratch {
 protected:
  // The table goes back before Scratch::TearDown, so the base class's cleanup never runs with a
  // fault still in an entry. DISPLAY is put back as well, because tests here set or unset it for
  // the whole process.
  void TearDown() override {
    plat::Sys() = plat::DefaultSys();
    if (hadDisplay_)
      ::setenv("DISPLAY", display_.c_str(), 1);
    else
      ::unsetenv("DISPLAY");
    Scratch::TearDown();
  }
  void SetUp() override {
    Scratch::SetUp();
    const char* d = std::getenv("DISPLAY");
    // An unset DISPLAY and an empty one are kept apart: an empty one gives a non-null pointer and
    // is later set to "" again, not removed.
    hadDisplay_ = d != nullptr;
    // The text is copied, since a later setenv may make getenv's pointer stale.
    if (d) display_ = d;
  }
  bool hadDisplay_ = false;
  std::string display_;
};

// Sets the reason and gives the failure in one expression, so a fault can be a single return
// statement.
bool Failed(int code) {
  errno = code;
  return false;
}

// A failed call that gives a count or a status: -1, for EIO.
int FailedCount() {
  errno = EIO;
  return -1;
}

TEST_F(SysFaults, EachEntryReachesTheCallsThatNeedIt) {
  // These are the things the cases work on. The entry in "lister" gives FindFirst something to
  // find, so a null handle there comes from the fault and not from an empty folder.
  WriteFile(Path("file"), "content");
  fs::create_directory(dir_ / "empty");
  WriteFile(Path("lister/a"), "");
  const std::string file = Path("file");
  char buf[4096];
  const struct {
    const char* entry;
    std::function<void(plat::SysTable&)> fault;
    std::function<bool()> fails;  // true when the call failed
  } cases[] = {
      {"status",
       [](plat::SysTable& t) { t.status = [](const char*, bool, void*) { return Failed(EIO); }; },
       [&] { return plat::PathAttributes(file.c_str()) == plat::kNoAttributes; }},
      {"status (times)",
       [](plat::SysTable& t) { t.status = [](const char*, bool, void*) { return Failed(EIO); }; },
       [&] {
         int64_t when;
         return !plat::PathModTime(file.c_str(), &when);
       }},
      {"makeFolder",
       [](plat::SysTable& t) { t.makeFolder = [](const char*, bool) { return Failed(EIO); }; },
       [&] { return !plat::CreateFolder(Path("new").c_str()); }},
      {"removeFolder",
       [](plat::SysTable& t) { t.removeFolder = [](const char*) { return Failed(EIO); }; },
       [&] { return !plat::RemoveFolder(Path("empty").c_str()); }},
      {"setModTime",
       [](plat::SysTable& t) { t.setModTime = [](const char*, int64_t) { return Failed(EIO); }; },
       [&] { return !plat::SetPathModTime(file.c_str(), 0); }},
      {"currentFolder",
       [](plat::SysTable& t) { t.currentFolder = [](char*, size_t) { return Failed(EIO); }; },
       [&] { return plat::GetCwd(buf, sizeof buf) == 0; }},
      {"currentFolder (full path)",
       [](plat::SysTable& t) { t.currentFolder = [](char*, size_t) { return Failed(EIO); }; },
       [&] { return plat::FullPath("relative", buf, sizeof buf) == 0; }},
      {"changeFolder",
       [](plat::SysTable& t) { t.changeFolder = [](const char*) { return Failed(EIO); }; },
       [&] { return !plat::SetCwd(Path("empty").c_str()); }},
      {"readLink",
       [](plat::SysTable& t) {
         // The return type is written out because FailedCount gives an int, while this entry gives
         // an int64_t.
         t.readLink = [](const char*, char*, size_t) -> int64_t { return FailedCount(); };
       },
       [&] { return plat::ProgramPath(buf, sizeof buf) == 0; }},
      {"makeTempFolder",
       [](plat::SysTable& t) { t.makeTempFolder = [](char*) { return Failed(EIO); }; },
       [&] { return !plat::MakeTempFolder(buf, sizeof buf); }},
      {"openFolder",
       [](plat::SysTable& t) {
         // Without the written return type the lambda would return std::nullptr_t, not void*.
         t.openFolder = [](const char*) -> void* {
           errno = EIO;
           return nullptr;
         };
       },
       [&] {
         plat::FindData d;
         return plat::FindFirst(Path("lister/*").c_str(), &d) == nullptr;
       }},
      {"readFolder",
       [](plat::SysTable& t) {
         // openFolder still works in this case, so the folder opens and the failure comes at the
         // first read. The EIO check in the loop tells that failure from a folder that simply had
         // no more entries.
         t.readFolder = [](void*) -> void* {
           errno = EIO;
           return nullptr;
         };
       },
       [&] {
         plat::FindData d;
         return plat::FindFirst(Path("lister/*").c_str(), &d) == nullptr;
       }},
      {"copyRange",
       [](plat::SysTable& t) {
         t.copyRange = [](plat::FileHandle, plat::FileHandle, uint32_t) -> int64_t {
           return FailedCount();
         };
       },
       [&] {
         plat::OwnedFile in(plat::OpenRead(file.c_str()));
         plat::OwnedFile out(plat::CreateAlways(Path("copy").c_str()));
         uint32_t copied = 0;
         // Seven bytes is exactly the length of "content", so the source holds all that is asked
         // for and only the faulted copy can fail.
         return !plat::CopyBytes(in.Get(), out.Get(), buf, 7, &copied);
       }},
      {"spawn",
       [](plat::SysTable& t) { t.spawn = [](const char*, const char*) { return FailedCount(); }; },
       [&] {
         ::setenv("DISPLAY", ":99", 1);
         // DISPLAY is set so that the call gets as far as spawn. With no desktop it returns false
         // without starting anything, and EIO would not be the reason.
         return !plat::OpenWithDesktop(file.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // Each case starts from a whole table, so just one entry is faulty at a time. The last error
    // is cleared too, or the EIO of the case before could pass for this one's.
    plat::Sys() = plat::DefaultSys();
    c.fault(plat::Sys());
    plat::SetLastError(0);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(plat::LastError(), EIO) << plat::ErrorText();
  }
  // With the real calls back, the inputs must be as they were: the faulted calls neither changed
  // the file nor removed the folder.
  plat::Sys() = plat::DefaultSys();
  EXPECT_EQ(ReadFile(Path("file")), "content");
  EXPECT_TRUE(fs::is_directory(dir_ / "empty"));
}

// The desktop's opener gets the path as one argument, whatever it holds.
TEST_F(SysFaults, TheOpenerGetsThePathAsOneArgument) {
  // Statics, because the lambda put into the table captures nothing and so cannot reach locals.
  static std::string s_program, s_argument;
  plat::Sys().spawn = [](const char* program, const char* argument) {
    s_program = program;
    s_argument = argument;
    return 0;
  };
  ::setenv("DISPLAY", ":99", 1);
  // Only the backslash changes, to a slash. The space, quote, semicolon and $(x) arrive as they
  // are, which shows that no quoting or splitting happens before spawn.
  EXPECT_TRUE(plat::OpenWithDesktop("a dir\\it's; $(x) file.html"));
  EXPECT_EQ(s_program, "xdg-open");
  EXPECT_EQ(s_argument, "a dir/it's; $(x) file.html");

  // A status above zero counts as failure just as -1 does.
  plat::Sys().spawn = [](const char*, const char*) { return 3; };  // the opener failed
  EXPECT_FALSE(plat::OpenWithDesktop("x.html"));
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(plat::OpenWithDesktop("x.html"));  // no desktop: nothing starts
}

// Without watches (or when their events cannot be read) the alias cache
// falls back on each folder's stamp and stays right.
TEST_F(SysFaults, ResolutionHoldsWhenWatchesFail) {
  WriteFile(dir_ / "Long Folder Name" / "file.txt", "first");
  // Read once with working watches, so the alias has already been resolved before the faults go
  // in.
  EXPECT_EQ(ReadAll(Path("LONGFO~1/file.txt")), "first");
  plat::Sys().readWatches = [](intptr_t, void*, uint32_t) -> int64_t { return FailedCount(); };
  plat::Sys().watchFolder = [](intptr_t, const char*, uint32_t) { return -1; };
  // The new folder sorts before "Long Folder Name" ('0' comes before 'N') and so takes LONGFO~1,
  // moving the older one to LONGFO~2. It holds no file.txt, so the first read below must fail; a
  // stale alias would still give "first".
  fs::create_directory(dir_ / "Long Folder 0");
  EXPECT_EQ(ReadAll(Path("LONGFO~1/file.txt")), "<unreadable>");
  EXPECT_EQ(ReadAll(Path("LONGFO~2/file.txt")), "first");
  plat::Sys() = plat::DefaultSys();
  // Removing it gives LONGFO~1 back to the older folder, which must also be noticed after the
  // working table returns.
  fs::remove(dir_ / "Long Folder 0");
  EXPECT_EQ(ReadAll(Path("LONGFO~1/file.txt")), "first");
}

}  // namespace
