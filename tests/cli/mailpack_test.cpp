// mailpack's options and exit codes. mailpack runs as a child process from a
// scratch folder holding copies of the built libraries, mailpack itself and
// fixture companions, so ModuleDir is that folder (and, on Windows, where the
// program finds its DLLs).
//
// The child is started through std::system, so the command line is read by
// /bin/sh or by cmd.exe; the build says which (TRALVO_CMD_SHELL), and gives
// the file names of the program and the libraries.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

using namespace testing_support;

constexpr bool kCmdShell = TRALVO_CMD_SHELL != 0;

const char kStub32[] = "MZ long-name stub fixture";
const char kStub16[] = "MZ short-name stub fixture";

struct RunResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;
  std::string err;
};

// One argument in double quotes, read back the same by /bin/sh and by the
// Windows runtime's parser behind cmd.exe: a quote, and the backslashes just
// before it or before the closing quote, are escaped; other backslashes stay.
// Neither shell may see '$', '`' or '%' here; cmd.exe also ends the command at
// a line break, and wants an even number of quotes inside (true of every
// argument below).
std::string Quote(const std::string& arg) {
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
    } else {
      if (c == '"') q.append(slashes + 1, '\\');
      slashes = 0;
    }
    q += c;
  }
  q.append(slashes, '\\');
  return q + "\"";
}

// The exit code from what std::system returned: cmd.exe gives the code
// itself; POSIX gives the shell's wait status (code in bits 8-15, a
// terminating signal in bits 0-6).
int ExitCode(int raw) {
  if (kCmdShell) return raw;
  int sig = raw & 0x7f;
  return sig == 0 ? (raw >> 8) & 0xff : 128 + sig;
}

// Output as written before text mode turned each '\n' into CRLF (Windows).
std::string Lines(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  return text;
}

bool HasLineBreak(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.find_first_of("\r\n") != std::string::npos) return true;
  return false;
}

class Mailpack : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    const char* out = std::getenv("TRALVO_OUT_DIR");
    ASSERT_NE(out, nullptr) << "TRALVO_OUT_DIR is not set";
    mod_ = dir_ / "mod";
    tmp_ = dir_ / "tmp";
    work_ = dir_ / "work";
    for (const fs::path& d : {mod_, tmp_, work_}) fs::create_directories(d);
    for (const char* name : {TRALVO_MAILPACK_FILE, TRALVO_LIBRARY_FILE, TRALVO_PLATFORM_FILE,
                             TRALVO_PACK_FILE})
      fs::copy_file(fs::path(out) / name, mod_ / name);
    WriteFile(mod_ / "expvw32.exe", kStub32);
    WriteFile(mod_ / "expvw.exe", kStub16);
    WriteFile(mod_ / "unpack.dll", "unpack fixture");
    WriteFile(mod_ / "lzexpand.dlx", "lzexpand fixture");

    WriteFile(dir_ / "src" / "a.txt", "alpha");
    WriteFile(dir_ / "src" / "Long Name Report.text", "a long name");
    WriteFile(dir_ / "src" / "sub" / "b.bin", std::string(70000, 'b'));
  }

  // Runs mailpack with args in cwd (default: work/), its temporary folder
  // tmp/, standard input empty and the output streams read back.
  RunResult Run(const std::vector<std::string>& args, const fs::path& cwd = fs::path()) {
    RunResult r;
    std::string outFile = Path("stdout.txt"), errFile = Path("stderr.txt");
    std::string tmp = tmp_.string();
    std::string command =
        kCmdShell ? "set \"TMP=" + tmp + "\" && set \"TEMP=" + tmp + "\" && "
                  : "TMPDIR=" + Quote(tmp) + " ";
    command += Quote((mod_ / TRALVO_MAILPACK_FILE).string());
    for (const std::string& a : args) command += " " + Quote(a);
    command += kCmdShell ? " < NUL" : " < /dev/null";
    command += " > " + Quote(outFile) + " 2> " + Quote(errFile);

    fs::path saved = fs::current_path();
    fs::current_path(cwd.empty() ? work_ : cwd);
    int raw = std::system(command.c_str());
    fs::current_path(saved);
    if (raw == -1) {
      ADD_FAILURE() << "std::system could not run: " << command;
      return r;
    }
    r.status = ExitCode(raw);
    r.out = Lines(ReadFile(outFile));
    r.err = Lines(ReadFile(errFile));
    return r;
  }

  // No temporary configuration (or its folder) is left behind.
  void ExpectNoTemporaries() {
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(tmp_)) left.push_back(e.path().string());
    EXPECT_TRUE(left.empty()) << "left in TMPDIR: " << (left.empty() ? "" : left[0]);
  }

  // The command-line record that follows the stub image and the 16-byte marker.
  static std::string CommandRecord(const std::string& package, size_t stubSize) {
    size_t at = stubSize + 16;
    if (package.size() < at + 2) return "<short package>";
    size_t len = static_cast<unsigned char>(package[at]) |
                 static_cast<size_t>(static_cast<unsigned char>(package[at + 1])) << 8;
    return package.substr(at + 2, len);
  }

  fs::path mod_, tmp_, work_;
};

std::string Join(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "] ";
  return s;
}

TEST_F(Mailpack, UsageErrorsHelpAndVersion) {
  std::string src = Path("src"), a = Path("src/a.txt"), out = Path("out.exe");
  // Absolute folder paths of exactly n characters (they need not exist).
  auto folderOf = [&](size_t n) {
    std::string base = Path("");
    return base + std::string(n - base.size(), 'd');
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outHas;
    std::string errHas;
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "Usage:", ""},
      {{"--src", src, "--help"}, 0, "Exit status:", ""},
      {{"--version"}, 0, "mailpack " TRALVO_VERSION "\n", ""},
      {{"--frobnicate"}, 2, "", "unknown option '--frobnicate'"},
      {{"--src", src}, 2, "", "need --out"},
      {{"--out", out}, 2, "", "go with --src or --file"},
      {{"--src", src, "--file", a, "--out", out}, 2, "", "exclude each other"},
      {{"--src", src, "--src", src, "--out", out}, 2, "", "--src given twice"},
      {{"--file", a, "--out"}, 2, "", "--out needs a value"},
      {{"--file", "", "--out", out}, 2, "", "non-empty"},
      {{"--option", "two"}, 2, "", "whole number"},
      {{"--short", "--option", "1"}, 2, "", "long-name packages only"},
      {{"--force"}, 2, "", "--force goes with --init"},
      {{"--init", "--src", src}, 2, "", "--init takes only"},
      {{"one.ini", "two.ini"}, 2, "", "one configuration file"},
      {{"--short=yes"}, 2, "", "takes no value"},
      {{"--src", src, "--out", out, "--cmd", "a\r\n[MailPack]"}, 2, "", "line breaks"},
      {{"--file", "x\ny", "--out", out}, 2, "", "line breaks"},
      {{"--src", folderOf(259), "--out", out}, 2, "", "259 characters long; at most 258"},
      {{"--file", a, "--out", folderOf(260)}, 2, "", "at most 259"},
      {{"--src", src, "--out", out, "--cmd", std::string(260, 'c')}, 2, "", "--cmd is 260"},
      // At the limit the values are taken; the folder does not exist.
      {{"--src", folderOf(258), "--out", out}, 1, "", "the package was not made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    // cmd.exe cannot hand a line break to a program.
    if (kCmdShell && HasLineBreak(c.args)) continue;
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.outHas.empty())
      EXPECT_EQ(r.out, "");
    else
      EXPECT_NE(r.out.find(c.outHas), std::string::npos) << r.out;
    if (c.errHas.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("Try 'mailpack --help'."), std::string::npos);
      EXPECT_FALSE(fs::exists(out));
    }
    ExpectNoTemporaries();
    fs::remove(out);
  }
}

TEST_F(Mailpack, BuildsPackagesFromSourcesGiven) {
  struct Case {
    std::vector<std::string> args;
    std::string package;  // relative to work/
    std::string prefix;   // the first bytes of the package
    std::string cmd;      // the command-line record, long-name packages only
    std::string name;     // a name the ZIP payload holds, long-name packages only
  };
  const std::string kZip("PK\x03\x04", 4);
  const std::vector<Case> cases = {
      // Relative paths are taken from the current folder.
      {{"--src", "../src", "--out", "trip.exe", "--cmd", "a.txt"}, "trip.exe", kStub32, "a.txt",
       "Long Name Report.text"},
      {{"--file=../src/a.txt", "--file", Path("src/sub/b.bin"), "--out", "list.exe"},
       "list.exe", kStub32, "", "b.bin"},
      // Blanks and quotes at the ends of a value survive the configuration file.
      {{"--src", Path("src"), "--out", Path("work/q.exe"), "--cmd", " \"a.txt\" "}, "q.exe",
       kStub32, " \"a.txt\" ", "a.txt"},
      {{"--short", "--src", "../src", "--out", "trip.zip"}, "trip.zip", kZip, "", ""},
      {{"--short", "--file", "../src/a.txt", "--out", "list.zip", "--cmd", "a.txt"}, "list.zip",
       kZip, "", ""},
      {{"--option", "1", "--src", "../src", "--out", "store.exe"}, "store.exe", kStub32, "",
       "Long Name Report.text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string package = ReadFile(work_ / c.package);
    EXPECT_EQ(package.substr(0, c.prefix.size()), c.prefix);
    if (c.prefix == kStub32) {
      EXPECT_EQ(CommandRecord(package, c.prefix.size()), c.cmd);
      EXPECT_NE(package.find(c.name), std::string::npos) << c.name;
    }
    ExpectNoTemporaries();
  }
}

TEST_F(Mailpack, FailedBuildsExitOne) {
  std::string missing = (dir_ / "src" / "missing.txt").string();
  WriteFile(work_ / "old.zip", "an earlier archive");
  struct Case {
    std::vector<std::string> args;
    std::string errHas;
  };
  const std::vector<Case> cases = {
      // The library's box, as a line; the archive at --out is left alone.
      {{"--short", "--file", Path("src/a.txt"), "--file", missing, "--out", "old.zip"},
       "mailpack: Could not open file: " + missing + "\n"},
      {{"--file", missing, "--out", "new.exe"}, "the package was not made"},
      {{"nope.ini"}, "cannot read the configuration file " + (work_ / "nope.ini").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Join(c.args));
    RunResult r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.errHas), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(work_ / "old.zip"), "an earlier archive");
    ExpectNoTemporaries();
  }
}

TEST_F(Mailpack, InitWritesATemplateTheLibraryReads) {
  fs::path ini = work_ / "Tibrel.ini";
  RunResult r = Run({"--init"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = ReadFile(ini);
  EXPECT_NE(text.find("[MailPack]"), std::string::npos);

  // As written it names no sources.
  r = Run({"Tibrel.ini"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing to do"), std::string::npos) << r.err;

  // An existing file is kept unless --force.
  WriteFile(ini, "mine");
  r = Run({"--init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("exists"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(ini), "mine");
  r = Run({"--init", "--force", ini.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(ini), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 1)
      << "a sibling was left";

  // Filled in, the library builds from it.
  auto fill = [&](const std::string& key, const std::string& value) {
    size_t at = text.find("\n" + key + "=");
    ASSERT_NE(at, std::string::npos) << key;
    text.insert(at + key.size() + 2, value);
  };
  fill("SrcDir", Path("src"));
  fill("DestDir", Path("work/t.exe"));
  fill("CmdLine", "a.txt");
  WriteFile(ini, text);
  r = Run({"Tibrel.ini"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string package = ReadFile(work_ / "t.exe");
  EXPECT_EQ(package.substr(0, std::strlen(kStub32)), kStub32);
  EXPECT_EQ(CommandRecord(package, std::strlen(kStub32)), "a.txt");
}

TEST_F(Mailpack, WithoutAFileUsesTheConfigurationBesideTheLibrary) {
  RunResult r = Run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find((mod_ / "Tibrel.ini").string() + " does not exist"), std::string::npos)
      << r.err;

  WriteFile(mod_ / "Tibrel.ini", "[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" +
                                     Path("work/default.zip") + "\n");
  r = Run({"--short"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "default.zip").substr(0, 4), std::string("PK\x03\x04", 4));
}

}  // namespace
