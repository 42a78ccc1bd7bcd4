// The Win32 body of the platform layer, against the real API: short names,
// listing, the profile reader, module names, faults through the table.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform.h"
#include "support/scratch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::Scratch;
using testing_support::WriteFile;

// Checks the platform layer's calls against the real file system, inside a scratch folder made for
// each test. Most files are written with the scratch helpers and then looked at through plat, so
// the layer does not vouch for itself. The table at plat::Sys() is shared by the whole program,
// and the last test swaps single entries in it to force failures. TearDown therefore puts the
// defaults back, even when an ASSERT has left a test early.
class Win32 : public Scratch {
 protected:
  void TearDown() override {
    plat::Sys() = plat::DefaultSys();
    Scratch::TearDown();
  }
  // Path of name inside the scratch folder with the platform's separator.
  std::string Win(const std::string& name) const {
    // Path keeps a '/' that name already holds, hence the replacement. An empty name gives the
    // scratch folder itself, with a trailing separator.
    std::string p = Path(name);
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
};

// Splitting at the first dot leaves a second one in ext, where it is refused: "A.B.C" gives "B.C".
// "LONGRE~1.TEX" passes with 8 and 3 characters. Lower case fails, so "a.txt" is refused although
// its lengths fit.
bool Is83(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
    return false;
  for (char c : name)
    if (c == ' ' || (c >= 'a' && c <= 'z')) return false;
  return true;
}

std::string LastComponent(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

TEST_F(Win32, ShortNamesOfLongNames) {
  WriteFile(Path("Long Report.text"), "report");
  // Both names begin with "Long Report", so cutting them short would give the same alias twice;
  // the two must differ in their numbered or hashed tail.
  WriteFile(Path("Long Reports.text"), "reports");
  WriteFile(Path("KEEP.TXT"), "kept");
  char a[260], b[260];
  ASSERT_GT(plat::ShortPath(Win("Long Report.text").c_str(), a, sizeof a), 0u);
  ASSERT_GT(plat::ShortPath(Win("Long Reports.text").c_str(), b, sizeof b), 0u);
  const std::string shortA = LastComponent(a), shortB = LastComponent(b);
  SCOPED_TRACE(shortA + " " + shortB);
  EXPECT_TRUE(Is83(shortA));
  EXPECT_NE(shortA.find('~'), std::string::npos);
  EXPECT_NE(shortA, shortB);
  // The short form names the same file.
  char text[16];
  uint32_t got = 0;
  plat::FileHandle h = plat::OpenRead(a);
  ASSERT_NE(h, plat::kInvalidFile);
  EXPECT_TRUE(plat::ReadBytes(h, text, sizeof text, &got));
  EXPECT_EQ(std::string(text, got), "report");
  plat::CloseFile(h);

  char kept[260];
  ASSERT_GT(plat::ShortPath(Win("KEEP.TXT").c_str(), kept, sizeof kept), 0u);
  EXPECT_EQ(LastComponent(kept), "KEEP.TXT");
}

TEST_F(Win32, ShortPathLengthRule) {
  WriteFile(Path("Long Report.text"), "x");
  const std::string path = Win("Long Report.text");
  char full[260];
  uint32_t n = plat::ShortPath(path.c_str(), full, sizeof full);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(full));
  char small[4];
  // A buffer too small gets the size needed, terminator included: one more than the n characters
  // reported on success.
  EXPECT_EQ(plat::ShortPath(path.c_str(), small, sizeof small), n + 1);
  // The last comparison still reads full, so this failed call must leave the earlier result in it.
  EXPECT_EQ(plat::ShortPath(Win("missing.txt").c_str(), full, sizeof full), 0u);
  // In place, as the contract allows.
  char inPlace[260];
  std::strcpy(inPlace, path.c_str());
  EXPECT_EQ(plat::ShortPath(inPlace, inPlace, sizeof inPlace), n);
  EXPECT_STREQ(inPlace, full);
}

TEST_F(Win32, ListingGivesNamesAttributesSizesAndTimes) {
  WriteFile(Path("a.txt"), "12345");
  WriteFile(Path("Long Report.text"), "");
  fs::create_directory(dir_ / "sub");
  ASSERT_TRUE(plat::SetPathModTime(Win("a.txt").c_str(), 1000000000));

  std::set<std::string> names;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst(Win("*.*").c_str(), &d);
  ASSERT_NE(h, nullptr);
  // FindFirst has already filled d with the first entry, so the body runs before FindNext.
  do {
    const std::string name = d.name;
    SCOPED_TRACE(name);
    names.insert(name);
    if (name == "." || name == ".." || name == "sub") {
      EXPECT_TRUE(d.attributes & plat::kAttrDirectory);
      EXPECT_EQ(d.size, 0u);
    } else {
      EXPECT_FALSE(d.attributes & plat::kAttrDirectory);
    }
    if (name == "a.txt") {
      EXPECT_EQ(d.size, 5u);
      EXPECT_EQ(d.modTime, 1000000000);
      EXPECT_STREQ(d.shortName, "");  // already 8.3
    }
    if (name == "Long Report.text") {
      EXPECT_TRUE(Is83(d.shortName)) << d.shortName;
    }
  } while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "a.txt", "Long Report.text", "sub"}));

  EXPECT_EQ(plat::FindFirst(Win("*.none").c_str(), &d), nullptr);
  EXPECT_EQ(plat::FindFirst(Win("no such folder\\*.*").c_str(), &d), nullptr);
  plat::FindEnd(nullptr);
}

TEST_F(Win32, ProfileIntegersAndRelativeFiles) {
  WriteFile(Path("rel.ini"), "[S]\nminus=-2\nempty=\nplus=+7x\nword=abc\n");
  // Scratch::TearDown returns to the saved directory before it deletes the folder; Windows does
  // not remove a directory that is a process's current one.
  ASSERT_TRUE(plat::SetCwd(Win("").c_str()));
  // The default 9 stands in for a missing key and for an empty value, but not for text without a
  // number: "abc" gives 0. "+7x" gives 7, as reading stops at the x.
  struct Case {
    const char* key;
    int want;
  } cases[] = {{"minus", -2}, {"empty", 9}, {"plus", 7}, {"word", 0}, {"missing", 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A bare file name means the current directory, not the system's folder.
    EXPECT_EQ(plat::ProfileInt("S", c.key, 9, "rel.ini"), c.want);
  }
  char buf[16];
  EXPECT_EQ(plat::ProfileString("S", "minus", "d", buf, sizeof buf, "rel.ini"), 2u);
  EXPECT_STREQ(buf, "-2");
}

TEST_F(Win32, ModulePathNamesTheDllOrTheProgram) {
  char buf[260];
  // The live table is data inside platform.dll.
  uint32_t n = plat::ModulePath(&plat::Sys(), buf, sizeof buf);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(n, std::strlen(buf));
  EXPECT_EQ(LastComponent(buf), "platform.dll");
  // Static, so that its address lies in the program's own image; a plain local would be on the
  // stack, which belongs to no module.
  static const int inTheProgram = 0;
  ASSERT_GT(plat::ModulePath(&inTheProgram, buf, sizeof buf), 0u);
  EXPECT_EQ(LastComponent(buf), "platform_win32_tests.exe");
  char program[260];
  EXPECT_EQ(plat::ProgramPath(program, sizeof program), std::strlen(buf));
  EXPECT_STREQ(program, buf);
  char small[6];
  // Unlike ShortPath, a short buffer here gets a cut, terminated path and the count of characters
  // written: 5 in a buffer of 6.
  EXPECT_EQ(plat::ModulePath(&inTheProgram, small, sizeof small), 5u);
  EXPECT_EQ(std::string(small), std::string(buf).substr(0, 5));
}

TEST_F(Win32, ModulesLoadByPathAndFailWithAReason) {
  const char* out = std::getenv("TRALVO_OUT_DIR");
  ASSERT_NE(out, nullptr);
  char error[256] = "";
  plat::ModuleHandle m = plat::LoadModule((std::string(out) + "/platform.dll").c_str(), error,
                                          sizeof error);
  ASSERT_NE(m, nullptr) << error;
  EXPECT_NE(plat::ModuleEntry(m, "_ZN4plat8ThreadIdEv"), nullptr);
  EXPECT_EQ(plat::ModuleEntry(m, "NoSuchEntry"), nullptr);
  plat::UnloadModule(m);
  EXPECT_EQ(plat::LoadModule(Win("none.dll").c_str(), error, sizeof error), nullptr);
  EXPECT_STRNE(error, "");
}

TEST_F(Win32, FaultsThroughTheTable) {
  WriteFile(Path("src"), "keep");
  plat::Sys().open = [](const char*, int) { return plat::kInvalidFile; };
  EXPECT_EQ(plat::OpenRead(Win("src").c_str()), plat::kInvalidFile);
  plat::Sys() = plat::DefaultSys();

  plat::Sys().rename = [](const char*, const char*) { return false; };
  // The file must stay under its old name with nothing at the new one, so a failed rename leaves
  // no half-done move.
  EXPECT_FALSE(plat::MovePath(Win("src").c_str(), Win("dst").c_str()));
  EXPECT_EQ(ReadFile(Path("src")), "keep");
  EXPECT_FALSE(fs::exists(Path("dst")));
  plat::Sys() = plat::DefaultSys();

  plat::FileHandle h = plat::OpenRead(Win("src").c_str());
  ASSERT_NE(h, plat::kInvalidFile);
  // The handle was opened through the real table, so only the read fails. Starting got at 99 shows
  // that the failure itself sets it to 0.
  plat::Sys().read = [](plat::FileHandle, void*, uint32_t) -> int64_t { return -1; };
  char buf[8];
  uint32_t got = 99;
  EXPECT_FALSE(plat::ReadBytes(h, buf, sizeof buf, &got));
  EXPECT_EQ(got, 0u);
  plat::Sys() = plat::DefaultSys();
  uint64_t size = 0, pos = 0;
  EXPECT_TRUE(plat::FileSize(h, &size));
  EXPECT_EQ(size, 4u);
  // One byte back from the end of the 4 bytes of "keep" is position 3.
  EXPECT_TRUE(plat::Seek(h, -1, plat::kSeekEnd, &pos));
  EXPECT_EQ(pos, 3u);
  EXPECT_TRUE(plat::CloseFile(h));

  // The real calls: no sharing for writers, create-new refuses what exists.
  EXPECT_EQ(plat::CreateNew(Win("src").c_str()), plat::kInvalidFile);
  plat::FileHandle w = plat::CreateAlways(Win("locked").c_str());
  ASSERT_NE(w, plat::kInvalidFile);
  // The writer's handle is still open here; closing it first would let this open succeed and void
  // the check.
  EXPECT_EQ(plat::OpenRead(Win("locked").c_str()), plat::kInvalidFile);
  plat::CloseFile(w);
  EXPECT_EQ(plat::OpenRead(Win("").c_str()), plat::kInvalidFile);  // a folder
}

}  // namespace
