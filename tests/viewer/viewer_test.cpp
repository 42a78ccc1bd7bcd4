// The companions: packages from both builds, extracted by their own stubs,
// and hostile packages refused without touching anything outside the target.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "e2e/zip_entries.h"
#include "package/package_test_util.h"
#include "support/run_program.h"
#include "support/scratch.h"
#include "support/tralvo_module.h"

namespace {

using namespace testing_support;

std::string OutDir() {
  const char* d = std::getenv("TRALVO_OUT_DIR");
  return d ? d : "";
}

// Every file and folder below root, relative, folders with a trailing '/'.
std::map<std::string, std::string> Tree(const fs::path& root) {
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
    return RunProgram(program, args, dir_.string() + ".out", prefix);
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

TEST_F(Viewer, LongNamePackageExtractedByItsOwnStubEqualsItsSource) {
  std::string pkg = LongPackage();
  RunResult check = Run(pkg, "--check");
  EXPECT_EQ(check.status, 0) << check.output;
  RunResult list = Run(pkg, "--list");
  EXPECT_EQ(list.status, 0);
  EXPECT_NE(list.output.find("unpack.dll"), std::string::npos);
  EXPECT_NE(list.output.find("zip "), std::string::npos);

  RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(Tree(dir_ / "target"), Tree(src_));

  // Extracting again keeps what is there unless forced.
  WriteFile(dir_ / "target" / "readme.txt", "changed");
  EXPECT_EQ(Run(pkg, "--extract " + Quote(Path("target"))).status, 1);
  EXPECT_EQ(ReadFile(dir_ / "target" / "readme.txt"), "changed");
  EXPECT_EQ(Run(pkg, "--extract " + Quote(Path("target")) + " --force").status, 0);
  EXPECT_EQ(ReadFile(dir_ / "target" / "readme.txt"), "hello\n");
}

TEST_F(Viewer, ShortNamePackageExtractsUnderShortNamesAndFolders) {
  std::string zip = Path("mail.zip");
  ASSERT_EQ(lib_.makeExe(const_cast<char*>(Ini(zip).c_str())), 1);
  bool ok = false;
  auto entries = ZipEntries(zip, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  std::string pkg = Path("short.exe");
  WriteFile(pkg, entries.begin()->second);
  fs::permissions(pkg, fs::perms::owner_exec, fs::perm_options::add);

  RunResult x = Run(pkg, "--extract " + Quote(Path("target")));
  ASSERT_EQ(x.status, 0) << x.output;
  // The aliases are the platform's (POSIX: LONGRE~1.TEX, HOLIDA~1, EMPTYF~1).
  const std::string longText = ShortRel("Long Report.text");
  const std::string pictures = ShortRel("Holiday Pictures");
  const std::string emptyFolder = ShortRel("Empty Folder");
  for (const std::string* alias : {&longText, &pictures, &emptyFolder}) {
    EXPECT_NE(alias->find('~'), std::string::npos) << *alias;
    EXPECT_LE(alias->size(), 12u) << *alias;
  }
  std::map<std::string, std::string> want = {
      {"readme.txt", "hello\n"},
      {longText, report_},
      {pictures + "/", ""},
      {pictures + "/beach.png", std::string("\x89PNG\r\n", 6) + "data"},
      {"empty.bin", ""},
      {emptyFolder + "/", ""}};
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
  RunResult check = Run(pkg, "--check");
  EXPECT_EQ(check.status, 1) << check.output;
}

TEST_F(Viewer, NoArgumentExtractsIntoAPrivateFolderWithAnIndex) {
  if (std::string(TRALVO_NO_DESKTOP_PREFIX).empty())
    GTEST_SKIP() << "the stub cannot be started without a desktop here: it would open the "
                    "document with the desktop's default application";
  std::string pkg = LongPackage();
  RunResult r = Run(pkg, "", TRALVO_NO_DESKTOP_PREFIX);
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

// A ZIP archive of stored entries, written by hand: each local header and
// its data, then the central directory and the end record.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string local, central;
  for (const auto& f : files) {
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(f.second.data()),
              static_cast<uInt>(f.second.size())));
    const uint32_t size = static_cast<uint32_t>(f.second.size());
    const uint16_t nameLen = static_cast<uint16_t>(f.first.size());
    // version needed, flags, method (stored), time, date (1 Jan 1980), CRC, sizes, name, extra
    const std::string common = U16(10) + U16(0) + U16(0) + U16(0) + U16(0x21) + U32(crc) +
                               U32(size) + U32(size) + U16(nameLen) + U16(0);
    const uint32_t offset = static_cast<uint32_t>(local.size());
    local += "PK\x03\x04" + common + f.first + f.second;
    // made by, then: comment length, disk, internal and external attributes, offset
    central += "PK\x01\x02" + U16(20) + common + U16(0) + U16(0) + U16(0) + U32(0) +
               U32(offset) + f.first;
  }
  const uint16_t count = static_cast<uint16_t>(files.size());
  return local + central + "PK\x05\x06" + U16(0) + U16(0) + U16(count) + U16(count) +
         U32(static_cast<uint32_t>(central.size())) + U32(static_cast<uint32_t>(local.size())) +
         U16(0);
}

TEST_F(Viewer, HostilePackagesAreRefusedWithNothingWrittenOutsideTheTarget) {
  const std::string stub16 = ReadFile(fs::path(OutDir()) / "expvw.exe");
  const std::string stub32 = ReadFile(fs::path(OutDir()) / "expvw32.exe");
  const std::string lz = FileRecord("lzexpand.dlx", ReadFile(fs::path(OutDir()) / "lzexpand.dlx"));
  const std::string un = FileRecord("unpack.dll", ReadFile(fs::path(OutDir()) / "unpack.dll"));
  const std::string head16 = stub16 + MarkerBytes() + U16(0) + lz;
  const std::string head32 = stub32 + MarkerBytes() + U16(0) + un;

  // A ZIP whose entry climbs out of the target.
  const std::string zipBytes = StoredZip({{"ok.txt", "fine"}, {"../escaped.txt", "x"}});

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
    RunResult r = Run(pkg, "--extract " + Quote(Path("target/inner")));
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    EXPECT_EQ(Outside(), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "target" / "inner"));
    EXPECT_FALSE(fs::exists(dir_ / "target" / "escaped.txt"));
  }
}

TEST_F(Viewer, UsageErrors) {
  std::string pkg = LongPackage();
  EXPECT_EQ(Run(pkg, "--bogus").status, 2);
  EXPECT_EQ(Run(pkg, "--extract").status, 2);
  RunResult help = Run(pkg, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("--extract DIR"), std::string::npos);
  // A stub without a package behind it says so.
  EXPECT_EQ(Run(OutDir() + "/expvw32.exe", "--list").status, 1);
}

}  // namespace
