// The fixture of mailpack's end-to-end tests. mailpack runs as a child
// process from a scratch folder holding copies of the built libraries,
// mailpack itself and fixture companions, so ModuleDir is that folder (and,
// on Windows, where the program finds its DLLs).
//
// The child is started through std::system, so the command line is read by
// /bin/sh or by cmd.exe; the build says which (TRALVO_CMD_SHELL), and gives
// the file names of the program and the libraries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace mailpack_testing {

using namespace testing_support;


inline constexpr bool kCmdShell = TRALVO_CMD_SHELL != 0;

inline const char kStub32[] = "MZ long-name stub fixture";
inline const char kStub16[] = "MZ short-name stub fixture";
// The files of each folder companions/<target>/ beside the library, and the
// text after "<target> " in each.
inline const std::pair<const char*, const char*> kCompanionFixtures[] = {
    {"expvw32.exe", "stub32 fixture"},
    {"expvw.exe", "stub16 fixture"},
    {"unpack.dll", "unpack fixture"},
    {"lzexpand.dlx", "lzexpand fixture"}};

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
inline std::string Quote(const std::string& arg) {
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
inline int ExitCode(int raw) {
  if (kCmdShell) return raw;
  int sig = raw & 0x7f;
  return sig == 0 ? (raw >> 8) & 0xff : 128 + sig;
}

// Output as written before text mode turned each '\n' into CRLF (Windows).
inline std::string Lines(std::string text) {
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
    text.erase(at, 1);
  return text;
}

inline bool HasLineBreak(const std::vector<std::string>& args) {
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
    // Each system's own companions, for --for: "windows stub32 fixture" and so on.
    for (const char* target : {"windows", "linux", "linux32"})
      for (const auto& c : kCompanionFixtures)
        WriteFile(mod_ / "companions" / target / c.first, std::string(target) + " " + c.second);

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
    for (const auto& [name, value] : env_)
      command += kCmdShell ? "set \"" + name + "=" + value + "\" && " : name + "=" + Quote(value) + " ";
    command += wrapper_ + Quote((mod_ / TRALVO_MAILPACK_FILE).string());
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

  // The entries of folder, by name.
  static std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path mod_, tmp_, work_;
  std::vector<std::pair<std::string, std::string>> env_;  // set for each run
  std::string wrapper_;  // a program that runs mailpack (with a space), e.g. "timeout 60 "
};

// path as the programs print it: Windows' separators on Windows.
inline std::string Native(std::string path) {
  if (kCmdShell)
    for (char& c : path)
      if (c == '/') c = '\\';
  return path;
}

// True when text names a build's scratch file: "ZIP" and five digits.
inline bool HasScratchName(const std::string& text) {
  for (size_t at = text.find("ZIP"); at != std::string::npos; at = text.find("ZIP", at + 1)) {
    size_t digits = 0;
    while (digits < 5 && at + 3 + digits < text.size() &&
           text[at + 3 + digits] >= '0' && text[at + 3 + digits] <= '9')
      ++digits;
    if (digits == 5) return true;
  }
  return false;
}

inline std::string Join(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += "[" + a + "] ";
  return s;
}

}  // namespace mailpack_testing
