// The no-argument mode's folders are the user's alone (POSIX modes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>
#include <string>

#include "support/run_program.h"
#include "viewer/view_fixture.h"

namespace {

using namespace testing_support;

// Checks the no-argument mode on POSIX by folder modes, exit status, printed text and the files
// left on disk. Two plain tests and one fixture test call the view library in this process; the
// StubView tests run the built package as a program of its own, with its cache and temporary
// folders kept inside the scratch folder. Expected paths come from Views() joined with
// ViewFolderName, the name the library itself gives a package. The environment, locks and folder
// owners are set up before a run, because the program looks at them as it starts its view.
bool UserOnly(const fs::path& p) {
  fs::perms m = fs::status(p).permissions();
  // Both halves count: 0700 passes, 0750 fails on the group bits, and 0500 fails because the owner
  // cannot write. The sticky bit is not looked at.
  return (m & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none &&
         (m & fs::perms::owner_all) == fs::perms::owner_all;
}

TEST_F(ViewMode, ViewFoldersAreUserOnly) {
  viewer::ViewPlace place = Prepare(Build());
  EXPECT_TRUE(UserOnly(place.folder));
  // The files folder lies below the view's folder but has a mode of its own, so the parent's mode
  // does not prove it.
  EXPECT_TRUE(UserOnly(place.files));
}

// ViewRoot reads XDG_CACHE_HOME from this process's environment, so the test changes the variable
// around the call and compares afterwards.
TEST(ViewRoot, MadePrivateBelowTheCacheFolder) {
  fs::path dir = MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  fs::path home = dir / "xdg";
  fs::create_directories(home);
  const char* saved = std::getenv("XDG_CACHE_HOME");
  // Copied because setenv may make the pointer from getenv stale. Later only whether saved is null
  // is used, not what it points to.
  std::string keep = saved ? saved : "";
  ASSERT_EQ(setenv("XDG_CACHE_HOME", home.c_str(), 1), 0);
  std::string root = viewer::ViewRoot();
  // A variable that was unset is unset again, not left behind as an empty one that later tests
  // would see.
  if (saved)
    setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(root, (home / "tralvo32-view").string());
  EXPECT_TRUE(UserOnly(root));
  std::error_code ec;
  // The error_code form keeps a failed cleanup from throwing out of the test.
  fs::remove_all(dir, ec);
}

}  // namespace

namespace {

using namespace testing_support;

// The stub itself, as a recipient runs it where there is no desktop, with
// the cache in a folder of the test's.
class StubView : public ViewMode {
 protected:
  // With args left empty this is the no-argument mode. The program's output goes to a file beside
  // dir_, not in it, so it never shows up among the files a test lists. Text in env comes last in
  // the prefix.
  RunResult Run(const std::string& pkg, const std::string& args = "", const std::string& env = "") {
    std::string prefix = std::string(TRALVO_NO_DESKTOP_PREFIX) + " XDG_CACHE_HOME=" +
                         Quote(Path("xdg")) + " TMPDIR=" + Quote(Path("tmp")) + " " + env;
    return RunProgram(pkg, args, dir_.string() + ".out", prefix);
  }
  // Only composes the path; the program makes the folder on its first run.
  fs::path Views() { return dir_ / "xdg" / "tralvo32-view"; }
  void SetUp() override {
    // dir_ comes from the base set-up, so that has to run before the two folders are made below
    // it.
    ViewMode::SetUp();
    fs::create_directories(dir_ / "xdg");
    fs::create_directories(dir_ / "tmp");
  }
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(StubView, EditAndReopenKeepsTheEditAndTheAddedFile) {
  // letter.txt is not among the files the fixture writes, so the package's command line names a
  // document it does not hold.
  std::string pkg = Build("letter.txt").path;
  RunResult first = Run(pkg);
  ASSERT_EQ(first.status, 0) << first.output;
  // The package is built again at the same path, which gives the same folder name as the one just
  // viewed.
  fs::path files = Views() / viewer::ViewFolderName(Build("letter.txt")) / "files";
  pkg = Build("letter.txt").path;  // the same package, as mail gives it again
  RunResult again = Run(pkg);
  ASSERT_EQ(again.status, 0) << again.output;
  ASSERT_TRUE(fs::is_directory(files)) << again.output;
  // One packed file edited and one new file put beside it: these are the two counts the third run
  // has to report.
  WriteFile(files / "readme.txt", "my edit\n");
  WriteFile(files / "my-notes.txt", "mine");
  RunResult third = Run(pkg);
  ASSERT_EQ(third.status, 0) << third.output;
  EXPECT_TRUE(Has(third.output, "already extracted into " + files.string())) << third.output;
  EXPECT_TRUE(Has(third.output, "your changes there are kept (1 file changed, 1 file added)"))
      << third.output;
  EXPECT_EQ(ReadFile(files / "readme.txt"), "my edit\n");
  EXPECT_EQ(ReadFile(files / "my-notes.txt"), "mine");

  // A new version of the package goes beside, and says where.
  WriteFile(src_ / "readme.txt", "version two\n");
  // Built at the same path, so the folder name is the same, but the content differs. The name is
  // taken by a folder with changes, and the view moves on to the name with .2 added.
  RunResult two = Run(Build().path);
  ASSERT_EQ(two.status, 0) << two.output;
  EXPECT_TRUE(Has(two.output, "extracted into " + files.parent_path().string() + ".2/files"))
      << two.output;
  EXPECT_TRUE(Has(two.output, "the earlier version in " + files.string() + " holds your changes"))
      << two.output;
  EXPECT_EQ(ReadFile(files / "readme.txt"), "my edit\n");
  EXPECT_EQ(ReadFile(files / "my-notes.txt"), "mine");
}

TEST_F(StubView, AFlippedByteGivesTheOtherFilesAndAPageNamingTheDamagedOne) {
  viewer::Package pkg = Build();
  // Done on disk after pkg was read; pkg still serves below to work out the folder's name.
  FlipFirstEntryByte(pkg);
  RunResult r = Run(pkg.path);
  // Damage shows in the exit status even though the remaining files were extracted.
  EXPECT_EQ(r.status, 1) << r.output;
  fs::path folder = Views() / viewer::ViewFolderName(pkg);
  std::string page = ReadFile(folder / "index.html");
  size_t damaged = page.find("class=\"damaged\"");
  ASSERT_NE(damaged, std::string::npos) << r.output;
  // Which entry comes first in the archive is not assumed: the test looks which of the four files
  // is absent and expects the messages to name that one.
  std::vector<std::string> whole, gone;
  for (const char* f : {"readme.txt", "photo 7.png", "photo 67.png", "Trip/notes.txt"})
    (fs::is_regular_file(folder / "files" / f) ? whole : gone).push_back(f);
  ASSERT_EQ(gone.size(), 1u) << r.output;
  // The search starts at the damaged section, so the name standing earlier in the page does not
  // count.
  EXPECT_TRUE(Has(page.substr(damaged), "<li>" + gone[0] + "</li>"));
  EXPECT_TRUE(Has(r.output, "3 of 4 files extracted; " + gone[0] + " is damaged")) << r.output;
  EXPECT_TRUE(Has(r.output, "open " + (folder / "index.html").string())) << r.output;
}

TEST_F(StubView, QuietSaysNothingButWhatWentWrong) {
  std::string pkg = Build("").path;
  // The first mode extracts the view and the later ones meet it already there, so silence is
  // checked for both.
  const char* modes[] = {"-q", "--quiet", "-q --check"};
  for (const char* m : modes) {
    SCOPED_TRACE(m);
    RunResult r = Run(pkg, m);
    EXPECT_EQ(r.status, 0);
    // Without a desktop the one line that says nothing was opened stays.
    EXPECT_TRUE(r.output.empty() || r.output.rfind("nothing was opened", 0) == 0) << r.output;
  }
  RunResult x = Run(pkg, "-q --extract " + Quote(Path("out")));
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(x.output, "");
  // Shows that the silent run did its work.
  EXPECT_EQ(ReadFile(dir_ / "out" / "readme.txt"), "hello\n");
}

TEST_F(StubView, WithoutAHomeNoHomeIsMadeAndOneFallbackIsReused) {
  std::string pkg = Build("").path;
  // Not through Run, which sets XDG_CACHE_HOME. Here it is unset and HOME names a folder whose
  // parent is missing too, which leaves TMPDIR as the place to go.
  RunResult first = RunProgram(pkg, "", dir_.string() + ".out",
                               std::string(TRALVO_NO_DESKTOP_PREFIX) + " -u XDG_CACHE_HOME HOME=" +
                                   Quote(Path("gone/home")) + " TMPDIR=" + Quote(Path("tmp")));
  ASSERT_EQ(first.status, 0) << first.output;
  RunResult second = RunProgram(pkg, "", dir_.string() + ".out",
                                std::string(TRALVO_NO_DESKTOP_PREFIX) + " -u XDG_CACHE_HOME HOME=" +
                                    Quote(Path("gone/home")) + " TMPDIR=" + Quote(Path("tmp")));
  ASSERT_EQ(second.status, 0) << second.output;
  // The parent is checked, so making even the first level of the missing home fails the test.
  EXPECT_FALSE(fs::exists(Path("gone")));
  // Two runs and one name: a fallback with a fresh name per run would leave two.
  EXPECT_EQ(Names(dir_ / "tmp"), (std::set<std::string>{"tralvo32-view"}));
  EXPECT_TRUE(Has(second.output, "already extracted into " + Path("tmp/tralvo32-view")))
      << second.output;
  EXPECT_TRUE(Has(first.output, "no cache folder")) << first.output;
}

TEST_F(StubView, ALargeViewDrawsProgressOnATerminalAndAWaitIsTold) {
  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a terminal";
  // 40 shifted by 20 bits is 41,943,040 bytes, enough for the progress to be drawn.
  WriteFile(src_ / "big.bin", std::string(40u << 20, 'z'));
  std::string pkg = Build("").path;
  std::string env = std::string(TRALVO_NO_DESKTOP_PREFIX) + " XDG_CACHE_HOME=" + Quote(Path("xdg"));
  // script runs the command on a pseudo-terminal; -e hands on the command's exit status, and the
  // typescript goes to /dev/null while the output is captured as usual.
  RunResult tty = RunProgram("script", "-qec " + Quote(env + " " + pkg) + " /dev/null",
                             dir_.string() + ".out");
  EXPECT_EQ(tty.status, 0) << tty.output;
  EXPECT_TRUE(Has(tty.output, "extracting 100%")) << tty.output;
  // Another view holds the package's lock: this one says it waits, and goes
  // on once the lock is free.
  viewer::Package same = Build("");
  fs::path lock = Views() / (viewer::ViewFolderName(same) + ".lock");
  // O_CLOEXEC keeps the shell started below from inheriting the descriptor the lock belongs to.
  int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::string out = Path("waiting.out"), done = Path("waiting.done");
  // The background subshell lets system return at once. The status is written to done after the
  // program ends, so a done file with text in it means the run is over.
  ASSERT_EQ(std::system(("(" + env + " " + Quote(same.path) + " > " + Quote(out) + " 2>&1; echo $? > " +
                         Quote(done) + ") &")
                            .c_str()),
            0);
  while (!Has(ReadFile(out), "waiting for another view of this package to finish")) ::usleep(10000);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  while (ReadFile(done).empty()) ::usleep(10000);
  EXPECT_EQ(ReadFile(done), "0\n");
  // This also matches "already extracted into", so it holds whether the view was made or reused.
  EXPECT_TRUE(Has(ReadFile(out), "extracted into")) << ReadFile(out);
}

// Another user's folder in a shared cache: never reused, never removed.
TEST_F(StubView, AForeignViewFolderInASharedCacheIsNotReused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // Mode 1777, like a shared temporary folder: everyone may create there, but not remove what
  // others own.
  fs::permissions(dir_ / "xdg", fs::perms::all | fs::perms::sticky_bit);
  viewer::Package pkg = Build("");
  RunResult first = Run(pkg.path);
  ASSERT_EQ(first.status, 0) << first.output;
  fs::path folder = Views() / viewer::ViewFolderName(pkg);
  ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
  RunResult again = Run(pkg.path);
  ASSERT_EQ(again.status, 0) << again.output;
  EXPECT_FALSE(Has(again.output, "already extracted")) << again.output;
  EXPECT_TRUE(Has(again.output, folder.string() + " is not yours alone")) << again.output;
  EXPECT_TRUE(Has(again.output, "extracted into " + folder.string() + ".2/files")) << again.output;
  // The foreign folder still has its files: it was passed over, not cleared.
  EXPECT_TRUE(fs::is_directory(folder / "files"));

  // The whole view folder another user's: a private one of this user's instead.
  ASSERT_EQ(::chown(Views().c_str(), 4242, 4242), 0);
  // Now the parent of the views is foreign, so the whole set moves to a sibling ending in -2,
  // unlike the .2 added for a single view.
  RunResult root = Run(pkg.path);
  ASSERT_EQ(root.status, 0) << root.output;
  EXPECT_TRUE(Has(root.output, Views().string() + " is not yours alone")) << root.output;
  EXPECT_TRUE(Has(root.output, "extracted into " + Views().string() + "-2/")) << root.output;
}

TEST(ViewRootPosix, AnOpenViewFolderIsNotUsed) {
  fs::path dir = MakeScratchDir();
  ASSERT_FALSE(dir.empty());
  fs::create_directories(dir / "xdg" / "tralvo32-view");
  // Mode 0777: the owner is right, but others can write there, which is enough to refuse it.
  fs::permissions(dir / "xdg" / "tralvo32-view", fs::perms::all);
  const char* saved = std::getenv("XDG_CACHE_HOME");
  std::string keep = saved ? saved : "";
  ASSERT_EQ(setenv("XDG_CACHE_HOME", (dir / "xdg").c_str(), 1), 0);
  std::string note;
  std::string root = viewer::ViewRoot(&note);
  if (saved)
    setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(root, (dir / "xdg" / "tralvo32-view-2").string());
  // The note names both the folder refused and the one taken instead.
  EXPECT_EQ(note, (dir / "xdg" / "tralvo32-view").string() + " is not yours alone; the views are in " + root);
  EXPECT_TRUE(UserOnly(root));
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
