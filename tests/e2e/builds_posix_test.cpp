// End to end, what only POSIX trees hold or show: named pipes, links that
// loop, links that lead nowhere, two processes building at once, the mode of
// a finished package, outputs that are links or FIFOs, and an allocation
// that throws.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "e2e/builds_fixture.h"

namespace {

using namespace testing_support;

class PosixBuilds : public Builds {
 protected:
  // a.txt, a named pipe, sub/b.txt, and three links to folders already in
  // the tree: twin -> sub, sub/self -> sub, sub/up -> the root.
  void MakeHostileTree(const fs::path& root) {
    WriteFile(root / "a.txt", "alpha");
    WriteFile(root / "sub" / "b.txt", "beta");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    fs::create_directory_symlink(root / "sub", root / "twin");
    fs::create_directory_symlink(".", root / "sub" / "self");
    fs::create_directory_symlink("..", root / "sub" / "up");
  }
};

// Neither build may block on the pipe or walk the loops for ever: a hang
// here ends in the test's time limit.
TEST_F(PosixBuilds, PipeSkippedAndEachRealFolderTakenOnce) {
  MakeHostileTree(dir_ / "src");
  BoxRecorder boxes;
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 1);
  bool ok = false;
  auto entries = ZipEntries(Path("m.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  std::vector<std::string> names;
  for (const auto& r : p.records) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"lzexpand.dlx", "a.txt", "sub\\", "sub\\b.txt"}));

  ASSERT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("l.exe") + "\n")), 1);
  auto payload = Payload(Parse(ReadFile(dir_ / "l.exe"), "expvw32.exe"));
  EXPECT_EQ(payload.count("a.txt"), 1u);
  EXPECT_EQ(payload.count("sub/b.txt"), 1u);
  EXPECT_EQ(payload.count("pipe"), 0u);
  // The archive library gathers this tree: a loop is cut, not walked for ever.
  for (const auto& e : payload) {
    size_t links = 0;
    for (size_t at = 0; (at = e.first.find('/', at)) != std::string::npos; ++at) ++links;
    EXPECT_LE(links, 3u) << e.first;
    EXPECT_EQ(e.first.find("self/self/"), std::string::npos) << e.first;
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(PosixBuilds, FolderHoldingOnlyAPipeIsAnEmptyTree) {
  fs::create_directories(dir_ / "src");
  ASSERT_EQ(mkfifo((dir_ / "src" / "pipe").c_str(), 0600), 0);
  ASSERT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("l.exe") + "\n")), 1);
  EXPECT_TRUE(Payload(Parse(ReadFile(dir_ / "l.exe"), "expvw32.exe")).empty());
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("s.zip") + "\n")), 1);
}

// A link to nothing is a file that cannot be opened: the short build's walk
// stops at it with its own box, then one per enclosing subfolder, and fails.
// The long build's archive library leaves it out.
TEST_F(PosixBuilds, LinkThatLeadsNowhereStopsTheShortBuildWithItsBoxes) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "sub" / "b.txt", "beta");
  fs::create_symlink(dir_ / "gone.txt", dir_ / "src" / "sub" / "broken");
  const std::string s = Short(dir_ / "src") + "\\";
  {
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 0);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Could not open file", s + "sub\\broken"}, {"Can not open file", s + "sub\\"}};
    EXPECT_EQ(boxes.boxes, want);
    EXPECT_FALSE(fs::exists(dir_ / "m.zip"));
  }
  fs::rename(dir_ / "src" / "sub" / "broken", dir_ / "src" / "broken");
  {
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 0);
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Could not open file", s + "broken"}};
    EXPECT_EQ(boxes.boxes, want);
  }
  BoxRecorder boxes;
  ASSERT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("l.exe") + "\n")), 1);
  auto payload = Payload(Parse(ReadFile(dir_ / "l.exe"), "expvw32.exe"));
  EXPECT_EQ(payload.count("a.txt"), 1u);
  EXPECT_EQ(payload.count("broken"), 0u);
  EXPECT_TRUE(boxes.boxes.empty());
}

// A name holding '\\' cannot be named through the platform layer (there it
// is a separator), so no build can take it; neither drops it in silence:
// both fail with the "Could not open file" box naming it (the short build
// then with one box per enclosing subfolder), and nothing is written.
TEST_F(PosixBuilds, NameHoldingABackslashFailsBothBuildsWithItsBox) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "sub" / "x\\y.txt", "lost?");
  const std::string s = Short(dir_ / "src") + "\\";
  using Boxes = std::vector<std::pair<std::string, std::string>>;
  {
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 0);
    EXPECT_EQ(boxes.boxes, (Boxes{{"Could not open file", s + "sub\\x\\y.txt"},
                                  {"Can not open file", s + "sub\\"}}));
  }
  {
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("l.exe") + "\n")), 0);
    EXPECT_EQ(boxes.boxes, (Boxes{{"Could not open file", Path("src") + "\\sub/x\\y.txt"}}));
  }
  {
    BoxRecorder boxes;  // a relative SrcDir is looked at once it is current
    EXPECT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=../src\nDestDir=" + Path("l.exe") + "\n")), 0);
    EXPECT_EQ(boxes.boxes, (Boxes{{"Could not open file", "../src\\sub/x\\y.txt"}}));
  }
  {
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + Path("l.exe") +
                            "\n[Source Files]\nSource Files=1\nfile1=" + Path("src") + "\n")),
              0);
    EXPECT_EQ(boxes.boxes, (Boxes{{"Could not open file", Path("src") + "\\sub/x\\y.txt"}}));
  }
  fs::rename(dir_ / "src" / "sub" / "x\\y.txt", dir_ / "src" / "r\\s.txt");
  {
    BoxRecorder boxes;
    EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 0);
    EXPECT_EQ(boxes.boxes, (Boxes{{"Could not open file", s + "r\\s.txt"}}));
  }
  EXPECT_FALSE(fs::exists(dir_ / "m.zip"));
  EXPECT_FALSE(fs::exists(dir_ / "l.exe"));
  // The long build finds the name once its archive step has failed on it:
  // neither that archive nor the package's temporary is left.
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    EXPECT_NE(e.path().filename().string().rfind("ZIP", 0), 0u) << e.path();
  // Without it both builds go through.
  fs::remove(dir_ / "src" / "r\\s.txt");
  BoxRecorder boxes;
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 1);
  EXPECT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("l.exe") + "\n")), 1);
  EXPECT_TRUE(boxes.boxes.empty());
}

// A folder link into the tree never takes the place of the real folder,
// whichever the listing meets first, and a link to an ancestor adds nothing.
TEST_F(PosixBuilds, BothBuildsTakeEachLinkedFolderUnderItsOwnPath) {
  WriteFile(dir_ / "src" / "z" / "file.txt", "zed");
  WriteFile(dir_ / "src" / "a" / "f.txt", "eff");
  fs::create_directory_symlink("../z", dir_ / "src" / "a" / "zl");
  fs::create_directory_symlink("..", dir_ / "src" / "a" / "loop");
  BoxRecorder boxes;
  ASSERT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  bool ok = false;
  auto entries = ZipEntries(Path("m.zip"), &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  ParsedPackage p = Parse(entries.begin()->second, "expvw.exe");
  std::vector<std::string> names;
  for (const auto& r : p.records) names.push_back(r.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a\\", "a\\f.txt", "lzexpand.dlx", "z\\",
                                             "z\\file.txt"}));

  // The archive library gathers the long build's tree by the same rule.
  ASSERT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("l.exe") + "\n")), 1);
  EXPECT_TRUE(boxes.boxes.empty());
  auto payload = Payload(Parse(ReadFile(dir_ / "l.exe"), "expvw32.exe"));
  EXPECT_EQ(payload.count("z/file.txt"), 1u);
  EXPECT_EQ(payload.count("a/f.txt"), 1u);
  for (const auto& e : payload) {
    EXPECT_EQ(e.first.find("zl/"), std::string::npos) << e.first;
    EXPECT_EQ(e.first.find("loop/"), std::string::npos) << e.first;
  }
}

// Two processes build into one DestDir at once, a few times over: both
// succeed, and what is left is one of the two packages, whole.
TEST_F(PosixBuilds, TwoProcessesBuildingIntoOneDestDirLeaveOneWholePackage) {
  std::string noise[2];
  uint32_t x = 7;
  for (std::string& n : noise) {
    n.resize(3000000);
    for (char& c : n) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  }
  WriteFile(dir_ / "one.bin", noise[0]);
  WriteFile(dir_ / "two.bin", noise[1]);
  fs::create_directories(dir_ / "out");
  const std::string dest = Path("out/trip.exe");
  const std::string inis[2] = {
      Ini2("one.ini", "[MailPack]\nDestDir=" + dest + "\n[Source Files]\nSource Files=1\nfile1=" +
                          Path("one.bin") + "\n"),
      Ini2("two.ini", "[MailPack]\nDestDir=" + dest + "\n[Source Files]\nSource Files=1\nfile1=" +
                          Path("two.bin") + "\n")};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
      children[i] = fork();
      ASSERT_GE(children[i], 0);
      if (children[i] == 0) _exit(CallMakeExe32(inis[i]) == 1 ? 0 : 1);
    }
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    auto payload = Payload(Parse(ReadFile(dest), "expvw32.exe"));
    EXPECT_TRUE(payload == (std::map<std::string, std::string>{{"one.bin", noise[0]}}) ||
                payload == (std::map<std::string, std::string>{{"two.bin", noise[1]}}));
    EXPECT_EQ(Listing(dir_ / "out"), std::vector<std::string>{"trip.exe"});
  }
}

TEST_F(PosixBuilds, FinishedPackageIsAProgramWithTheModeOfANewFile) {
  WriteFile(dir_ / "have.txt", "h");
  const mode_t mask = umask(027);
  int rc = MakeExe32(Ini("[MailPack]\nDestDir=" + Path("p.exe") +
                         "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n"));
  umask(mask);
  ASSERT_EQ(rc, 1);
  struct stat st;
  ASSERT_EQ(stat(Path("p.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// A package that replaces a file keeps that file's permission bits (never
// its set-id bits), whatever the umask says.
TEST_F(PosixBuilds, PackageThatReplacesAFileKeepsItsMode) {
  WriteFile(dir_ / "have.txt", "h");
  WriteFile(dir_ / "p.exe", "earlier package");
  for (mode_t mode : {0640u, 0700u, 04755u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(Path("p.exe").c_str(), mode), 0);
    const mode_t mask = umask(077);
    int rc = MakeExe32(Ini("[MailPack]\nDestDir=" + Path("p.exe") +
                           "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n"));
    umask(mask);
    ASSERT_EQ(rc, 1);
    struct stat st;
    ASSERT_EQ(stat(Path("p.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode & 0777);
  }
}

// A DestDir that is a link is written through, as a create-always would:
// the link stays, the file it leads to (at the end of a chain, relative or
// absolute, or not there yet) becomes the package, and the temporary was
// made beside that file, not beside the link.
TEST_F(PosixBuilds, DestDirThatIsALinkIsWrittenThrough) {
  WriteFile(dir_ / "have.txt", "h");
  fs::create_directories(dir_ / "links");
  fs::create_directories(dir_ / "real");
  const std::string list = "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n";
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in links/) -> target
    const char* file;  // what the chain leads to, in real/
    bool exists;
  } cases[] = {
      {"absolute", {{"p.exe", Path("real/a.exe")}}, "a.exe", true},
      {"relative", {{"p.exe", "../real/b.exe"}}, "b.exe", true},
      {"chain", {{"p.exe", "q.exe"}, {"q.exe", Path("real/c.exe")}}, "c.exe", true},
      {"to nothing yet", {{"p.exe", "../real/d.exe"}}, "d.exe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(dir_ / "links")) fs::remove(e.path());
    for (const auto& l : c.links) fs::create_symlink(l.second, dir_ / "links" / l.first);
    if (c.exists) WriteFile(dir_ / "real" / c.file, "the user's file");
    BoxRecorder boxes;
    ASSERT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + Path("links/p.exe") + list)), 1);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(fs::is_symlink(dir_ / "links" / "p.exe"));
    auto payload = Payload(Parse(ReadFile(dir_ / "real" / c.file), "expvw32.exe"));
    EXPECT_EQ(payload, (std::map<std::string, std::string>{{"have.txt", "h"}}));
    std::vector<std::string> links;
    for (const auto& l : c.links) links.push_back(l.first);
    std::sort(links.begin(), links.end());
    EXPECT_EQ(Listing(dir_ / "links"), links);
  }
}

// A DestDir that is not a regular file is never renamed over: a FIFO, a
// socket-like special file or a folder makes the build fail as a failed
// create does (no box, 0) and stays as it was.
TEST_F(PosixBuilds, DestDirThatIsNoRegularFileIsLeftAsItIs) {
  WriteFile(dir_ / "have.txt", "h");
  fs::create_directories(dir_ / "out");
  ASSERT_EQ(mkfifo(Path("out/fifo.exe").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "out" / "fifo.exe", dir_ / "out" / "tofifo.exe");
  fs::create_directories(dir_ / "out" / "folder.exe");
  const std::string list = "\n[Source Files]\nSource Files=1\nfile1=" + Path("have.txt") + "\n";
  const std::vector<std::string> before = Listing(dir_ / "out");
  for (const char* name : {"fifo.exe", "tofifo.exe", "folder.exe"}) {
    SCOPED_TRACE(name);
    BoxRecorder boxes;
    plat::SetLastError(0);
    EXPECT_EQ(MakeExe32(Ini("[MailPack]\nDestDir=" + Path(std::string("out/") + name) + list)), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_NE(plat::LastError(), 0);
    struct stat st;
    ASSERT_EQ(lstat(Path("out/fifo.exe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(fs::is_symlink(dir_ / "out" / "tofifo.exe"));
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "folder.exe"));
    EXPECT_EQ(Listing(dir_ / "out"), before);
  }
}

TEST_F(PosixBuilds, AllocationThatThrowsEndsEitherBuildWithZero) {
  MakeTree(dir_ / "src");
  WriteFile(dir_ / "good.exe", "earlier package");
  SysRestorer restore;
  plat::Sys().alloc = [](size_t) -> void* { throw std::bad_alloc(); };
  EXPECT_EQ(MakeExe32(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("good.exe") + "\n")), 0);
  EXPECT_EQ(MakeExe(Ini("[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("m.zip") + "\n")), 0);
  plat::Sys() = plat::DefaultSys();
  EXPECT_EQ(ReadFile(dir_ / "good.exe"), "earlier package");
  // The output was one of the build's own files only while the build ran.
  plat::FileId id;
  ASSERT_TRUE(plat::PathIdentity(Path("good.exe").c_str(), &id));
  EXPECT_FALSE(plat::IsExcludedSource(id));
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"caller", "good.exe", "job.ini", "lib", "src"}));
  EXPECT_EQ(fs::current_path(), fs::canonical(dir_ / "caller"));
}

}  // namespace
