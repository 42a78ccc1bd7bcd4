// mailpack on what only a POSIX system has: a FIFO, a name with ':' or a
// line break, a folder link that loops, a signal in the middle of a build,
// and a file system that fills up (a small tmpfs, mounted when the tests
// run as root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/mailpack_fixture.h"
#include "support/default_signals.h"

namespace {

using namespace mailpack_testing;

std::string Noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Where the central directory of the ZIP archive zip starts (read from the
// end record, which this archive has without a comment); 0 when it is not there.
size_t CentralDirectoryAt(const std::string& zip) {
  if (zip.size() < 22 || zip.compare(zip.size() - 22, 4, "PK\x05\x06") != 0) return 0;
  size_t at = 0;
  for (int i = 3; i >= 0; --i)
    at = at << 8 | static_cast<unsigned char>(zip[zip.size() - 22 + 16 + static_cast<size_t>(i)]);
  return at;
}

// True when now is old, or the complete package of a build that put it in
// place just before the signal came: the long-name package differs from old
// only in the digits of its archive record's name; the archive of the
// short-name build holds old's entries unchanged and one more.
bool OldOrFinished(const std::string& now, const std::string& old, bool shortBuild) {
  if (now == old) return true;
  if (!shortBuild) {
    if (now.size() != old.size()) return false;
    size_t differ = 0;
    for (size_t i = 0; i < now.size(); ++i) differ += now[i] != old[i];
    return differ <= 5;
  }
  size_t entries = CentralDirectoryAt(old);
  return entries > 0 && now.size() > old.size() && CentralDirectoryAt(now) > entries &&
         now.compare(0, entries, old, 0, entries) == 0;
}

class MailpackPosix : public Mailpack {
 protected:
  void SetUp() override {
    Mailpack::SetUp();
    // A build that hangs fails the test instead of the whole run.
    wrapper_ = "timeout -s KILL 120 ";
  }
  void TearDown() override {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    Mailpack::TearDown();
  }

  // Mounts a tmpfs of size bytes at path; false when that is not allowed.
  bool MountSmall(const fs::path& path, size_t size) {
    if (::geteuid() != 0) return false;
    fs::create_directories(path);
    std::string options = "size=" + std::to_string(size);
    if (::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_ = path.string();
    return true;
  }

  // Starts mailpack with args in work/, TMPDIR tmp/, output to files.
  pid_t Start(const std::vector<std::string>& args) {
    std::string program = (mod_ / TRALVO_MAILPACK_FILE).string();
    std::string tmp = "TMPDIR=" + tmp_.string(), err = Path("stderr.txt");
    pid_t pid = ::fork();
    if (pid == 0) {
      testing_support::DefaultSignals();  // the interrupt tests send SIGINT
      if (::chdir(work_.c_str()) != 0) ::_exit(126);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int null = ::open("/dev/null", O_RDWR);
      if (fd < 0 || null < 0) ::_exit(126);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(fd, 2);
      std::vector<char*> argv{&program[0]};
      std::vector<std::string> copy(args);
      for (std::string& a : copy) argv.push_back(&a[0]);
      argv.push_back(nullptr);
      std::vector<std::string> vars{tmp};
      for (const auto& [name, value] : env_) vars.push_back(name + "=" + value);
      std::vector<char*> envp;
      for (std::string& v : vars) envp.push_back(&v[0]);
      envp.push_back(nullptr);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }

  // Both builds refuse an output at out, which is kind, and leave it as it is.
  void ExpectOutputRefused(const std::string& out, const std::string& kind, mode_t type) {
    for (bool shortBuild : {false, true}) {
      std::vector<std::string> args = {"--src", Path("src"), "--out", out};
      if (shortBuild) args.insert(args.begin(), "--short");
      SCOPED_TRACE(Join(args));
      RunResult r = Run(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mailpack: " + out + " is " + kind +
                           ", not a package: it is left as it is (--force writes the package in "
                           "its place)\n");
      struct stat st {};
      ASSERT_EQ(::lstat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & S_IFMT, type);
      ExpectNoTemporaries();
    }
  }

  std::string mounted_;
};

TEST_F(MailpackPosix, WarnsAboutWhatWillNotArriveAsItIs) {
  fs::path src = dir_ / "src";
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  WriteFile(src / "Screen 12:30.png", "png");
  WriteFile(src / "line\nbreak.txt", "two lines");
  fs::create_directory_symlink("..", src / "sub" / "up");
  fs::create_directory_symlink("sub", src / "alias");
  // Two links out of the tree, the second to a folder the first already packs.
  WriteFile(dir_ / "outside" / "inner" / "i.txt", "inner");
  fs::create_directory_symlink(dir_ / "outside", src / "out");
  fs::create_directory_symlink(dir_ / "outside" / "inner", src / "zz");
  WriteFile(src / "CON.txt", "a device on Windows");
  WriteFile(src / "trail.", "a trailing dot");
  WriteFile(src / "old copy ", "a trailing space");
  WriteFile(src / "caf\xE9.txt", "Latin-1");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> warnings;
  };
  const std::string pipe = "mailpack: warning: skipped " + Path("src/pipe") +
                           ": not a regular file (a FIFO, socket or device)";
  const std::string loop = "mailpack: warning: skipped " + Path("src/sub/up") +
                           ": a link to a folder inside the tree (a loop)";
  const std::vector<std::string> skipped = {
      pipe, loop,
      "mailpack: warning: skipped " + Path("src/alias") +
          ": a link to a folder inside the tree (packed as sub)",
      "mailpack: warning: skipped " + Path("src/zz") +
          ": a link to a folder that is already packed (as out/inner)",
      "mailpack: warning: caf\\xE9.txt is not UTF-8: it is stored as given and may show garbled"};
  std::vector<std::string> longWarnings = {
      "mailpack: warning: Screen 12:30.png will be extracted on Windows as Screen 12_30.png "
      "(Windows file names cannot hold : < > \" | ? *)",
      "mailpack: warning: line\\nbreak.txt will be extracted as line_break.txt (control "
      "characters cannot be held in file names)",
      "mailpack: warning: CON.txt cannot be extracted on Windows (device name)",
      "mailpack: warning: trail. will be extracted on Windows as trail (Windows drops trailing "
      "dots and spaces)",
      "mailpack: warning: old copy  will be extracted on Windows as old copy (Windows drops "
      "trailing dots and spaces)"};
  longWarnings.insert(longWarnings.end(), skipped.begin(), skipped.end());
  // A package for this system hears only of what no system can hold.
  std::vector<std::string> nativeWarnings = {longWarnings[1]};
  nativeWarnings.insert(nativeWarnings.end(), skipped.begin(), skipped.end());
  const std::vector<Case> cases = {
      {{"-q", "--for", "windows", "--src", Path("src"), "--out", "tree.exe"}, longWarnings},
      {{"-q", "--src", Path("src"), "--out", "native.exe"}, nativeWarnings},
      // Short names hold none of the renamed; the rest is told all the same.
      {{"-q", "--short", "--src", Path("src"), "--out", "tree.zip"}, skipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    auto start = std::chrono::steady_clock::now();
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < r.err.size(); at = end + 1) {
      end = r.err.find('\n', at);
      if (end == std::string::npos) end = r.err.size();
      lines.push_back(r.err.substr(at, end - at));
    }
    std::vector<std::string> expected = c.warnings;
    std::sort(expected.begin(), expected.end());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, expected) << r.err;
    // Nothing hangs on the FIFO or walks the loop for long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
}

// What a build would stop on is refused before it runs, naming the file and
// why, never warned about as skipped: a name holding '\\' (either build), a
// link to nothing in the short build's tree, a listed link to nothing.
TEST_F(MailpackPosix, WhatTheBuildWouldStopOnIsRefusedBeforeIt) {
  fs::create_directories(dir_ / "bs");
  WriteFile(dir_ / "bs" / "a.txt", "alpha");
  WriteFile(dir_ / "bs" / "back\\slash.txt", "cannot be named");
  fs::create_symlink("nowhere", dir_ / "src" / "dangling");
  const std::string backslash = Path("bs/back\\slash.txt") +
                                ": a name holding '\\' cannot be packed (rename it, or move it out "
                                "of the folder)";
  const std::string inTree = Path("src/dangling") +
                             ": a link to nothing, which the short-name build cannot leave out "
                             "(remove the link, or build without --short)";
  const std::string listed =
      Path("src/dangling") + ": a link to nothing, so it cannot be packed (remove it from the list)";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--src", Path("bs"), "--out", "p.exe"}, backslash},
      {{"--short", "--src", Path("bs"), "--out", "p.zip"}, backslash},
      {{"--short", "--src", Path("src"), "--out", "p.zip"}, inTree},
      {{"--file", Path("src/a.txt"), "--file", Path("src/dangling"), "--out", "p.exe"}, listed},
      {{"--short", "--file", Path("src/dangling"), "--out", "p.zip"}, listed},
      // Listed, the name is shown as written: the library would look for bs/back/slash.txt.
      {{"--file", Path("bs/a.txt"), "--file", Path("bs/back\\slash.txt"), "--out", "p.exe"},
       Path("bs/back\\slash.txt") +
           ": a name holding '\\' cannot be packed (rename it, or leave it out of the list)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "mailpack: " + c.line + "\n");
    EXPECT_TRUE(Entries(work_).empty());
    ExpectNoTemporaries();
  }
}

// Names that differ only in case arrive apart on Linux; on Windows one is
// renamed, which the sender hears of for a Windows package only.
TEST_F(MailpackPosix, ACasePairIsToldForAWindowsPackage) {
  WriteFile(dir_ / "src" / "A.txt", "upper");
  WriteFile(dir_ / "src" / "sub" / "B.BIN", "upper");
  const std::string line =
      "mailpack: warning: a.txt and A.txt differ only in case, which Windows ignores: on Windows one "
      "of them will be extracted under another name\n";
  const std::string sub =
      "mailpack: warning: sub/b.bin and sub/B.BIN differ only in case, which Windows ignores: on "
      "Windows one of them will be extracted under another name\n";
  RunResult win = Run({"-q", "--for", "windows", "--src", Path("src"), "--out", "w.exe"});
  EXPECT_EQ(win.status, 0) << win.err;
  EXPECT_EQ(win.err, line + sub);
  RunResult native = Run({"-q", "--src", Path("src"), "--out", "n.exe"});
  EXPECT_EQ(native.status, 0) << native.err;
  EXPECT_EQ(native.err, "");
}

// The scan lists folders on as many threads as --jobs gives: the warnings
// come in the same order, and are cut off at the same one, for any number.
TEST_F(MailpackPosix, WarningsComeInOneOrderForAnyNumberOfThreads) {
  fs::path src = dir_ / "src";
  for (int f = 0; f < 12; ++f) {
    fs::path folder = src / ("part " + std::to_string(f));
    for (int i = 0; i < 30; ++i) WriteFile(folder / ("at " + std::to_string(i) + ":00.txt"), "x");
    WriteFile(folder / "Twin.txt", "upper");
    WriteFile(folder / "twin.txt", "lower");
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    fs::create_directory_symlink("..", folder / "up");
    fs::create_symlink("nothing", folder / "dangling");
  }
  for (int i = 0; i < 600; ++i) WriteFile(src / "big" / ("t" + std::to_string(i) + "?"), "q");
  RunResult one = Run({"-q", "--jobs", "1", "--for", "windows", "--src", Path("src"), "--out", "one.exe"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("more like the above"), std::string::npos) << one.err;
  for (const char* jobs : {"2", "8"}) {
    SCOPED_TRACE(jobs);
    RunResult many = Run({"-q", "--jobs", jobs, "--for", "windows", "--src", Path("src"), "--out", "many.exe"});
    EXPECT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(many.err, one.err);
  }
}

TEST_F(MailpackPosix, FileLinksCountAndLinksToNothingAreTold) {
  fs::path src = dir_ / "src";
  fs::create_symlink("a.txt", src / "also-a.txt");
  fs::create_symlink("nowhere", src / "dangling");
  RunResult r = Run({"--src", Path("src"), "--out", "links.exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The fixture's three files and the file link; the link to nothing is left out.
  const std::string warning =
      "mailpack: warning: skipped " + Path("src/dangling") + ": a link to nothing\n";
  const std::string head = "mailpack: wrote links.exe: 4 files, 70.0 kB ";
  EXPECT_EQ(r.err.substr(0, warning.size()), warning) << r.err;
  EXPECT_EQ(r.err.compare(warning.size(), head.size(), head), 0) << r.err;
}

TEST_F(MailpackPosix, SourcesTooLargeForARecordAreNamedBeforeTheBuild) {
  // A sparse file just over 4 GiB: told before anything is read or written.
  fs::path huge = dir_ / "huge" / "huge.bin";
  fs::create_directories(huge.parent_path());
  { std::ofstream(huge.string()).put('x'); }
  fs::resize_file(huge, (uint64_t(1) << 32) + 4096);
  const std::string line =
      "mailpack: " + huge.string() + ": too large for the package format (4 GiB at most)\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--store", "--src", Path("huge"), "--out", "big.exe"},
        std::vector<std::string>{"--short", "--src", Path("huge"), "--out", "big.zip"},
        std::vector<std::string>{"--short", "--file", huge.string(), "--out", "big.zip"}}) {
    SCOPED_TRACE(Join(args));
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, line);
    EXPECT_TRUE(Entries(work_).empty());
    ExpectNoTemporaries();
  }
}

TEST_F(MailpackPosix, InterruptLeavesTheOldPackageAndNoTemporary) {
  // Enough to take a while: 16 MB that will not compress, and a few hundred
  // small files.
  for (unsigned i = 0; i < 4; ++i)
    WriteFile(dir_ / "big" / ("part" + std::to_string(i) + ".bin"), Noise(4u << 20, i));
  for (int i = 0; i < 300; ++i)
    WriteFile(dir_ / "big" / "small" / ("f" + std::to_string(i) + ".txt"), std::string(3000, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string package;
    bool shortBuild;
  };
  const std::vector<Case> cases = {
      {{"--src", Path("big"), "--out", "trip.exe"}, "trip.exe", false},
      {{"--short", "--src", Path("big"), "--out", "trip.zip"}, "trip.zip", true},
  };
  std::mt19937 gen(std::random_device{}());
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // How long an uninterrupted build takes, to aim inside it; its package
    // is the one a later build must not harm.
    auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    pid_t pid = Start(c.args);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(Path("stderr.txt"));
    auto full = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - t0);
    const std::string old = ReadFile(work_ / c.package);

    int interrupted = 0;
    // Each run that ends before its signal narrows the window.
    long window = static_cast<long>(full.count() * 9 / 10);
    for (int run = 0; run < 12 && interrupted < 4; ++run) {
      std::uniform_int_distribution<long> pick(0, window);
      auto delay = std::chrono::microseconds(pick(gen));
      SCOPED_TRACE("SIGINT after " + std::to_string(delay.count()) + " us of " +
                   std::to_string(full.count()));
      pid = Start(c.args);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGINT);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (finished) {
        // Too late; the next run aims earlier, at the old package.
        WriteFile(work_ / c.package, old);
        window = window * 2 / 3;
        continue;
      }
      ++interrupted;
      // Interrupted before mailpack armed its handlers, the signal ends it
      // directly; either way nothing may be left.
      bool asked = (WIFEXITED(status) && WEXITSTATUS(status) == 130) ||
                   (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
      EXPECT_TRUE(asked) << "status " << status << ": " << ReadFile(Path("stderr.txt"));
      // Once armed, the handler says what became of the output.
      if (WIFEXITED(status)) {
        EXPECT_NE(ReadFile(Path("stderr.txt"))
                      .find("mailpack: interrupted: no package written; " + c.package + " is as it was\n"),
                  std::string::npos)
            << ReadFile(Path("stderr.txt"));
      }
      // Compared whole, never printed: gtest's diff of two packages would
      // take gigabytes.
      EXPECT_TRUE(OldOrFinished(ReadFile(work_ / c.package), old, c.shortBuild))
          << "the old package was damaged";
      WriteFile(work_ / c.package, old);
      EXPECT_EQ(Entries(work_), std::vector<std::string>{c.package});
      ExpectNoTemporaries();
    }
    EXPECT_GE(interrupted, 2) << "the builds ended before the signal";
    fs::remove(work_ / c.package);
  }
}

TEST_F(MailpackPosix, FullFileSystemIsNamedAndLosesNothing) {
  fs::path full = dir_ / "full";
  if (!MountSmall(full, 1u << 20)) GTEST_SKIP() << "cannot mount a tmpfs (needs root)";
  WriteFile(dir_ / "big" / "noise.bin", Noise(3u << 20, 1));
  // An earlier archive (an empty one: its end record) stands for both.
  const std::string old = std::string("PK\x05\x06") + std::string(18, '\0');
  struct Case {
    std::vector<std::string> args;
    std::string package;
  };
  const std::vector<Case> cases = {
      // Not a package made here: written over only when forced.
      {{"--src", Path("big"), "--out", (full / "trip.exe").string(), "--force"}, "trip.exe"},
      {{"--short", "--src", Path("big"), "--out", (full / "trip.zip").string()}, "trip.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    WriteFile(full / c.package, old);
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("mailpack: no space left on device while writing " +
                         (full / c.package).string() + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(HasScratchName(r.err)) << r.err;
    EXPECT_TRUE(ReadFile(full / c.package) == old) << "the old package changed";
    EXPECT_EQ(Entries(full), std::vector<std::string>{c.package});
    ExpectNoTemporaries();
    fs::remove(full / c.package);
  }
}

}  // namespace

TEST_F(MailpackPosix, AFifoAtTheOutputIsLeftAsItIsUnlessForced) {
  fs::path fifo = dir_ / "special" / "fifo";
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ExpectOutputRefused(fifo.string(), "a FIFO", S_IFIFO);
  // Forced, the package takes the FIFO's place.
  for (bool shortBuild : {false, true}) {
    SCOPED_TRACE(shortBuild ? "--short" : "long");
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> args = {"--src", Path("src"), "--out", fifo.string(), "--force"};
    if (shortBuild) args.insert(args.begin(), "--short");
    RunResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fifo));
    std::string now = ReadFile(fifo);
    if (shortBuild)
      EXPECT_EQ(now.compare(0, 2, "PK"), 0);
    else
      EXPECT_EQ(now.compare(0, std::strlen(kStub32), kStub32), 0);
    EXPECT_EQ(Entries(fifo.parent_path()), std::vector<std::string>{"fifo"});
    ExpectNoTemporaries();
  }
}

TEST_F(MailpackPosix, ADeviceNodeAtTheOutputIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
  // A node of our own in the scratch folder, never a system path.
  fs::path node = dir_ / "special" / "null";
  fs::create_directories(node.parent_path());
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
  ExpectOutputRefused(node.string(), "a character device", S_IFCHR);
}

// A build killed outright (SIGKILL: no handler runs) leaves its temporaries;
// the next build removes them, says so, and leaves only its package. The
// kills come at points the test sees on disk, not after a delay.
TEST_F(MailpackPosix, WhatAKilledBuildLeftIsRemovedByTheNext) {
  for (unsigned i = 0; i < 3; ++i)
    WriteFile(dir_ / "big" / ("part" + std::to_string(i) + ".bin"), Noise(8u << 20, i));
  // The owners' records go to a cache folder of the test's own.
  fs::path cache = dir_ / "cache";
  env_ = {{"XDG_CACHE_HOME", cache.string()}};
  auto any = [](const fs::path& folder, auto&& test) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator(folder, ec))
      if (test(e)) return true;
    return false;
  };
  struct Point {
    const char* what;
    std::function<bool()> reached;
  };
  const std::vector<Point> points = {
      {"its configuration is written", [&] { return any(tmp_, [](auto&) { return true; }); }},
      {"its scratch file is made",
       [&] {
         return any(work_, [](auto& e) { return e.path().filename().string().compare(0, 3, "ZIP") == 0; });
       }},
      {"the archive is half written",
       [&] {
         return any(work_, [](auto& e) {
           std::error_code ec;
           return e.path().extension() == ".tmp" && fs::file_size(e.path(), ec) > (4u << 20);
         });
       }},
  };
  for (bool shortBuild : {false, true}) {
    std::string package = shortBuild ? "trip.zip" : "trip.exe";
    std::vector<std::string> args = {"--src", Path("big"), "--out", package};
    if (shortBuild) args.insert(args.begin(), "--short");
    for (const Point& p : points) {
      SCOPED_TRACE(Join(args) + " killed when " + p.what);
      pid_t pid = Start(args);
      ASSERT_GT(pid, 0);
      int status = 0;
      bool killed = false;
      while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (p.reached()) {
          ::kill(pid, SIGKILL);
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          killed = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_TRUE(killed) << "the build ended first: " << ReadFile(Path("stderr.txt"));
      RunResult r = Run(args);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("that killed builds had left behind\n"), std::string::npos) << r.err;
      EXPECT_EQ(Entries(work_), std::vector<std::string>{package});
      ExpectNoTemporaries();
      EXPECT_TRUE(Entries(cache / "tralvo32-owners").empty());
      fs::remove(work_ / package);
    }
  }
}

// A live build's temporaries are never another build's to remove.
TEST_F(MailpackPosix, ALiveBuildsTemporariesAreLeftAlone) {
  for (unsigned i = 0; i < 3; ++i)
    WriteFile(dir_ / "big" / ("part" + std::to_string(i) + ".bin"), Noise(8u << 20, i));
  env_ = {{"XDG_CACHE_HOME", (dir_ / "cache").string()}};
  fs::create_directories(dir_ / "other");
  // Stopped (SIGSTOP) while its archive is written, it is alive but still.
  pid_t pid = Start({"--src", Path("big"), "--out", (dir_ / "other" / "trip.exe").string()});
  ASSERT_GT(pid, 0);
  int status = 0;
  bool stopped = false;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    bool writing = false;
    for (auto& e : fs::directory_iterator(dir_ / "other"))
      writing = writing || e.path().extension() == ".tmp";
    if (writing) {
      ::kill(pid, SIGSTOP);
      stopped = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_TRUE(stopped) << "the build ended first";
  std::vector<std::string> before = Entries(dir_ / "other");
  RunResult r = Run({"--src", Path("src"), "--out", "small.exe"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("left behind"), std::string::npos) << r.err;
  EXPECT_EQ(Entries(dir_ / "other"), before);
  ::kill(pid, SIGCONT);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(Path("stderr.txt"));
  EXPECT_EQ(Entries(dir_ / "other"), std::vector<std::string>{"trip.exe"});
}

// A lock file in the way of the archive is named with what it is, at once.
TEST_F(MailpackPosix, ALockFileInTheWayIsNamed) {
  struct Case {
    const char* kind;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a symbolic link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    c.make(work_ / "lk.zip.lock");
    RunResult r = Run({"--short", "--src", Path("src"), "--out", "lk.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("mailpack: cannot lock lk.zip: its lock file lk.zip.lock is ") + c.kind +
                         ", not a lock file; remove it\n");
    EXPECT_EQ(Entries(work_), std::vector<std::string>{"lk.zip.lock"});
    fs::remove_all(work_ / "lk.zip.lock");
    ExpectNoTemporaries();
  }
}

// A tree deeper than the library's paths: the cut path is named as too
// long, and the boxes that follow from it are summed up.
TEST_F(MailpackPosix, APathTooLongIsNamedAndRepeatedBoxesSummedUp) {
  fs::path deep = dir_ / "deep";
  for (int i = 0; i < 30; ++i) deep /= "folder_number_" + std::to_string(i);
  WriteFile(deep / "file.txt", "x");
  RunResult r = Run({"--short", "--src", Path("deep"), "--out", "deep.zip"});
  EXPECT_NE(r.err.find("...: File name too long (at most 259 characters fit)\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" more 'Can not open file' messages like these (not shown)\n"),
            std::string::npos)
      << r.err;
  EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 6) << r.err;
  ExpectNoTemporaries();
}
