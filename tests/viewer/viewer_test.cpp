// The companions: packages from both builds, extracted by their own stubs,
// and hostile packages refused without touching anything outside the target.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "e2e/zip_entries.h"
#include "package/package_test_util.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;

std::string OutDir() { return std::getenv("TRALVO_OUT_DIR"); }

struct RunResult {
  int status;
  std::string output;
};

// Runs a program with arguments (no shell quoting issues: all ours), output and errors together.
RunResult RunProgram(const std::string& program, const std::string& args) {
  std::string cmd = "'" + program + "' " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  RunResult r{-1, ""};
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Every file and folder below root, relative, folders with a trailing '/'.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> t;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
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
    lib_ = dlopen((OutDir() + "/libTralvo32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    makeExe_ = reinterpret_cast<int (*)(char*)>(dlsym(lib_, "_Z7MakeEXEPc"));
    makeExe32_ = reinterpret_cast<int (*)(char*, int, int)>(dlsym(lib_, "_Z9MakeEXE32Pcii"));
    ASSERT_TRUE(makeExe_ && makeExe32_);
    src_ = dir_ / "src";
    WriteFile(src_ / "readme.txt", "hello\n");
    WriteFile(src_ / "Long Report.text", report_);
    WriteFile(src_ / "Holiday Pictures" / "beach.png", std::string("\x89PNG\r\n", 6) + "data");
    WriteFile(src_ / "empty.bin", "");
    fs::create_directories(src_ / "Empty Folder");
  }
  void TearDown() override {
    if (lib_) dlclose(lib_);
    Scratch::TearDown();
  }
  std::string Ini(const std::string& dest, const std::string& cmd = "") {
    std::string p = Path("job.ini");
    WriteFile(p, "[MailPack]\nSrcDir=" + src_.string() + "\nDestDir=" + dest + "\nCmdLine=" + cmd + "\n");
    return p;
  }
  // A long-name package of src_, executable.
  std::string LongPackage() {
    std::string pkg = Path("trip.exe");
    EXPECT_EQ(makeExe32_(const_cast<char*>(Ini(pkg, "readme.txt").c_str()), 0, 0), 1);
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

  void* lib_ = nullptr;
  int (*makeExe_)(char*) = nullptr;
  int (*makeExe32_)(char*, int, int) = nullptr;
  fs::path src_;
  // Text that compresses, but not to a degenerate stream.
  const std::string report_ = [] {
    std::string t;
    for (int i = 0; t.size() < 100000; ++i) t += "line " + std::to_string(i * 7919 % 100003) + "\n";
    return t;
  }();
};

TEST_F(Viewer, LongNamePackageExtractedByItsOwnStubEqualsItsSource) {
  std::string pkg = LongPackage();
  RunResult check = RunProgram(pkg, "--check");
  EXPECT_EQ(check.status, 0) << check.output;
  RunResult list = RunProgram(pkg, "--list");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("unpack.dll"), std::string::npos);
  EXPECT_NE(list.output.find("zip "), std::string::npos);

  RunResult x = RunProgram(pkg, "--extract '" + Path("target") + "'");
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(Tree(dir_ / "target"), Tree(src_));

  // Extracting again keeps what is there unless forced.
  WriteFile(dir_ / "target" / "readme.txt", "changed");
  EXPECT_EQ(RunProgram(pkg, "--extract '" + Path("target") + "'").status, 1);
  EXPECT_EQ(ReadFile(dir_ / "target" / "readme.txt"), "changed");
  EXPECT_EQ(RunProgram(pkg, "--extract '" + Path("target") + "' --force").status, 0);
  EXPECT_EQ(ReadFile(dir_ / "target" / "readme.txt"), "hello\n");
}

TEST_F(Viewer, ShortNamePackageExtractsUnderShortNamesAndFolders) {
  std::string zip = Path("mail.zip");
  ASSERT_EQ(makeExe_(const_cast<char*>(Ini(zip).c_str())), 1);
  bool ok = false;
  auto entries = ZipEntries(zip, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  std::string pkg = Path("short.exe");
  WriteFile(pkg, entries.begin()->second);
  fs::permissions(pkg, fs::perms::owner_exec, fs::perm_options::add);

  RunResult x = RunProgram(pkg, "--extract '" + Path("target") + "'");
  ASSERT_EQ(x.status, 0) << x.output;
  std::map<std::string, std::string> want = {
      {"readme.txt", "hello\n"},
      {"LONGRE~1.TEX", report_},
      {"HOLIDA~1/", ""},
      {"HOLIDA~1/beach.png", std::string("\x89PNG\r\n", 6) + "data"},
      {"empty.bin", ""},
      {"EMPTYF~1/", ""}};
  EXPECT_EQ(Tree(dir_ / "target"), want);
}

TEST_F(Viewer, CheckFindsAFlippedByteInThePayload) {
  std::string pkg = LongPackage();
  std::string bytes = ReadFile(pkg);
  // Flip a byte in the middle of the long text's stored data.
  size_t name = bytes.find("Long Report.text");
  ASSERT_NE(name, std::string::npos);
  size_t header = name - 30;
  ASSERT_EQ(bytes.substr(header, 4), "PK\x03\x04");
  uint32_t csize = U32At(bytes, header + 18);
  size_t data = name + 16 + U16At(bytes, header + 28);
  bytes[data + (csize ? csize / 2 : 10)] ^= 0x55;
  WriteFile(pkg, bytes);
  RunResult check = RunProgram(pkg, "--check");
  EXPECT_EQ(check.status, 1) << check.output;
}

TEST_F(Viewer, NoArgumentExtractsIntoAPrivateFolderWithAnIndex) {
  std::string pkg = LongPackage();
  setenv("DISPLAY", "", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  RunResult r = RunProgram(pkg, "");
  ASSERT_EQ(r.status, 0) << r.output;
  size_t at = r.output.find("extracted into ");
  ASSERT_NE(at, std::string::npos);
  std::string folder = r.output.substr(at + 15, r.output.find('\n', at) - at - 15);
  EXPECT_EQ(ReadFile(fs::path(folder) / "readme.txt"), "hello\n");
  std::string index = ReadFile(fs::path(folder) / "index.html");
  EXPECT_NE(index.find("<img src=\"Holiday%20Pictures/beach.png\""), std::string::npos);
  EXPECT_NE(r.output.find("open " + folder + "/readme.txt"), std::string::npos);
  fs::remove_all(folder);
}

TEST_F(Viewer, StubsNeverHoldTheMarkerLiterally) {
  for (const char* name : {"expvw32.exe", "expvw.exe", "unpack.dll", "lzexpand.dlx"}) {
    SCOPED_TRACE(name);
    std::string image = ReadFile(fs::path(OutDir()) / name);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(image.find(MarkerBytes()), std::string::npos);
  }
}

// Hostile packages, made by hand behind the real stub.
std::string U32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string U16(uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); }
std::string FileRecord(const std::string& name, const std::string& content, uint32_t kind = 0) {
  return U32(static_cast<uint32_t>(content.size())) + U32(kind) +
         U16(static_cast<uint16_t>(name.size())) + name + content;
}

TEST_F(Viewer, HostilePackagesAreRefusedWithNothingWrittenOutsideTheTarget) {
  const std::string stub16 = ReadFile(fs::path(OutDir()) / "expvw.exe");
  const std::string stub32 = ReadFile(fs::path(OutDir()) / "expvw32.exe");
  const std::string lz = FileRecord("lzexpand.dlx", ReadFile(fs::path(OutDir()) / "lzexpand.dlx"));
  const std::string un = FileRecord("unpack.dll", ReadFile(fs::path(OutDir()) / "unpack.dll"));
  const std::string head16 = stub16 + MarkerBytes() + U16(0) + lz;
  const std::string head32 = stub32 + MarkerBytes() + U16(0) + un;

  // A ZIP whose entry climbs out of the target.
  std::string evilZip = Path("evil.zip");
  std::string py = "python3 -c \"import zipfile; z=zipfile.ZipFile('" + evilZip +
                   "','w'); z.writestr('ok.txt','fine'); z.writestr('../escaped.txt','x'); z.close()\"";
  ASSERT_EQ(std::system(py.c_str()), 0);
  const std::string zipBytes = ReadFile(evilZip);
  fs::remove(evilZip);

  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"traversal in a record name", head16 + FileRecord("a.txt", "a") + FileRecord("..\\escaped.txt", "x"),
       "unsafe name"},
      {"traversal in a ZIP entry", head32 + FileRecord("ZIP00001.zip", zipBytes, 1), "unsafe name"},
      {"absolute name", head16 + FileRecord("\\escaped.txt", "x"), "unsafe name"},
      {"drive name", head16 + FileRecord("C:escaped.txt", "x"), "unsafe name"},
      {"truncated record", head16 + FileRecord("a.txt", "abc").substr(0, 7), "offset"},
      {"size past the end", head16 + U32(1000) + U32(0) + U16(5) + "a.txt" + "short", "offset"},
      {"name length of 0", head16 + U32(3) + U32(0) + U16(0) + "abc", "offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pkg = Path("hostile.exe");
    WriteFile(pkg, c.bytes);
    fs::permissions(pkg, fs::perms::owner_exec, fs::perm_options::add);
    fs::remove_all(dir_ / "target");
    fs::create_directories(dir_ / "target" / "inner");
    auto before = Outside();
    RunResult r = RunProgram(pkg, "--extract '" + Path("target/inner") + "'");
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "target" / "inner"));
    EXPECT_FALSE(fs::exists(dir_ / "target" / "escaped.txt"));
  }
}

TEST_F(Viewer, UsageErrors) {
  std::string pkg = LongPackage();
  EXPECT_EQ(RunProgram(pkg, "--bogus").status, 2);
  EXPECT_EQ(RunProgram(pkg, "--extract").status, 2);
  RunResult help = RunProgram(pkg, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--extract DIR"), std::string::npos);
  // A stub without a package behind it says so.
  EXPECT_EQ(RunProgram(OutDir() + "/expvw32.exe", "--list").status, 1);
}

}  // namespace
