// The stub tests' fixtures: packages of both builds made by a copy of the
// library, hostile packages made by hand behind the real stubs and modules.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "e2e/zip_entries.h"
#include "package/package_test_util.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tralvo_module.h"
#include "viewer/hostile.h"
#include "zipread.h"

namespace viewer_test {

using namespace testing_support;

inline std::string OutDir() {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? d : "";
}

// Every file and folder below root, relative, folders with a trailing '/'.
inline std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> t;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).generic_string();
    if (e.is_directory())
      t[rel + "/"] = "";
    else
      t[rel] = ReadFile(e.path());
  }
  return t;
}

class Viewer : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    ASSERT_FALSE(OutDir().empty());
    std::string why;
    ASSERT_TRUE(lib_.Load((fs::path(OutDir()) / TRALVO_LIB_FILE).string(), &why)) << why;
    src_ = dir_ / "src";
    WriteFile(src_ / "readme.txt", "hello\n");
    WriteFile(src_ / "Long Report.text", report_);
    WriteFile(src_ / "Holiday Pictures" / "beach.png", std::string("\x89PNG\r\n", 6) + "data");
    WriteFile(src_ / "empty.bin", "");
    fs::create_directories(src_ / "Empty Folder");
  }
  void TearDown() override {
    lib_.Unload();
    Scratch::TearDown();
  }
  // Runs a program of the tests, its output caught in the scratch folder's parent
  // (so that it is not part of the trees compared).
  RunResult Run(const std::string& program, const std::string& args,
                const std::string& prefix = "") {
    RunResult r = RunProgram(program, args, dir_.string() + ".out", prefix);
    // Windows' text-mode output ends its lines with "\r\n".
    r.output.erase(std::remove(r.output.begin(), r.output.end(), '\r'), r.output.end());
    return r;
  }
  // The short form of a path below the sources, relative to them ('/' separators).
  std::string ShortRel(const std::string& rel) {
    char full[260], base[260];
    uint32_t n = plat::ShortPath((src_ / rel).string().c_str(), full, sizeof full);
    uint32_t m = plat::ShortPath(src_.string().c_str(), base, sizeof base);
    if (n == 0 || n >= sizeof full || m == 0 || m >= sizeof base) return "";
    return fs::path(full).lexically_relative(base).generic_string();
  }
  std::string Ini(const std::string& dest, const std::string& cmd = "") {
    std::string p = Path("job.ini");
    WriteFile(p, "[MailPack]\nSrcDir=" + src_.string() + "\nDestDir=" + dest + "\nCmdLine=" + cmd + "\n");
    return p;
  }
  // A long-name package of src_, executable.
  std::string LongPackage() {
    std::string pkg = Path("trip.exe");
    EXPECT_EQ(lib_.makeExe32(const_cast<char*>(Ini(pkg, "readme.txt").c_str()), 0, 0), 1);
    fs::permissions(pkg, fs::perms::owner_exec, fs::perm_options::add);
    return pkg;
  }
  // Everything outside the target folder, to see that a refusal touched nothing.
  std::map<std::string, std::string> Outside() {
    auto t = Tree(dir_);
    for (auto it = t.begin(); it != t.end();)
      it = it->first.rfind("target", 0) == 0 ? t.erase(it) : std::next(it);
    return t;
  }

  TralvoModule lib_;
  fs::path src_;
  // Text that compresses, but not to a degenerate stream.
  const std::string report_ = [] {
    std::string t;
    for (int i = 0; t.size() < 100000; ++i) t += "line " + std::to_string(i * 7919 % 100003) + "\n";
    return t;
  }();
};

// Hostile packages, made by hand behind the real stub and its own modules.
class Hostile : public Viewer {
 protected:
  void SetUp() override {
    Viewer::SetUp();
    const std::string stub16 = ReadFile(fs::path(OutDir()) / "expvw.exe");
    const std::string stub32 = ReadFile(fs::path(OutDir()) / "expvw32.exe");
    head16_ = hostile::Head(stub16) + hostile::FileRecord("lzexpand.dlx", ReadFile(fs::path(OutDir()) / "lzexpand.dlx"));
    head32_ = hostile::Head(stub32) + hostile::FileRecord("unpack.dll", ReadFile(fs::path(OutDir()) / "unpack.dll"));
  }
  std::string Long(const std::vector<hostile::Entry>& entries) {
    return head32_ + hostile::FileRecord("ZIP00001.zip", hostile::Zip(entries), 1);
  }
  // Writes bytes as an executable package.
  std::string Package(const std::string& bytes) {
    std::string pkg = Path("hostile.exe");
    WriteFile(pkg, bytes);
    fs::permissions(pkg, fs::perms::owner_exec, fs::perm_options::add);
    return pkg;
  }
  std::string head16_, head32_;
};

}  // namespace viewer_test
