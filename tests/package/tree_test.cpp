// The tree walker on its own: what it takes and what it leaves out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "package/package.h"
#include "package/package_test_util.h"
#include "package/tree.h"
#include "support/scratch.h"

namespace {

using namespace testing_support;

class Tree : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    std::memcpy(savedSrcDir_, SrcDir, kPathSize);
    std::memcpy(savedDestDir_, DestDir, kPathSize);
    fs::create_directories(dir_ / "src");
    ASSERT_GT(plat::ShortPath(Path("src").c_str(), SrcDir, kPathSize), 0u);
    std::strcat(SrcDir, "\\");
    DestDir[0] = '\0';
  }
  void TearDown() override {
    std::memcpy(SrcDir, savedSrcDir_, kPathSize);
    std::memcpy(DestDir, savedDestDir_, kPathSize);
    Scratch::TearDown();
  }
  // The names of the records in bytes, which hold records only.
  static std::vector<std::string> Names(const std::string& bytes) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at + 6 <= bytes.size()) {
      uint32_t size = U32At(bytes, at);
      uint16_t next = U16At(bytes, at + 4);
      if (size == 0 && next >= 2) {
        names.push_back(bytes.substr(at + 6, next));
        at += 6 + next;
      } else {
        uint16_t len = U16At(bytes, at + 8);
        names.push_back(bytes.substr(at + 10, len));
        at += 10 + len + size;
      }
    }
    return names;
  }
  // Walks SrcDir into a fresh package (one directory record "x\" first, so
  // that nothing is taken for a stub image); the names of what it took,
  // sorted, without that first record.
  std::vector<std::string> WalkNames(int* result) {
    std::string packagePath = Path("pkg.exe");
    plat::FileHandle out = plat::CreateAlways(packagePath.c_str());
    EXPECT_NE(out, plat::kInvalidFile);
    EXPECT_EQ(WriteU32(out, 0), 1);
    EXPECT_EQ(WriteU16(out, 2), 1);
    EXPECT_EQ(WriteAll(out, "x\\", 2), 1);
    *result = AppendTree(out, SrcDir, nullptr);
    plat::CloseFile(out);
    std::vector<std::string> names = Names(ReadFile(packagePath));
    if (!names.empty()) names.erase(names.begin());
    std::sort(names.begin(), names.end());
    fs::remove(packagePath);
    return names;
  }
  // A link to a folder at link, pointing at target as written; false (the
  // test then skips) where the platform cannot make one.
  static bool FolderLink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_directories(link.parent_path(), ec);
    fs::create_directory_symlink(target, link, ec);
    return !ec;
  }
  char savedSrcDir_[kPathSize];
  char savedDestDir_[kPathSize];
};

TEST_F(Tree, PackageBeingWrittenAndTheFileAtDestDirAreLeftOutByIdentity) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "mail.zip", "the archive being added to");
  WriteFile(dir_ / "src" / "sub" / "b.txt", "beta");
  // The walk writes into a file inside the tree itself; DestDir names the
  // archive by another path.
  std::string packagePath = Path("src/pkg.exe");
  plat::FileHandle out = plat::CreateAlways(packagePath.c_str());
  ASSERT_NE(out, plat::kInvalidFile);
  // The first record must not be taken for a stub image.
  ASSERT_EQ(WriteU32(out, 0), 1);
  ASSERT_EQ(WriteU16(out, 2), 1);
  ASSERT_EQ(WriteAll(out, "x\\", 2), 1);
  ASSERT_TRUE(CopyPath(DestDir, Path("src/sub/../mail.zip").c_str()));
  BoxRecorder boxes;
  EXPECT_EQ(AppendTree(out, SrcDir, nullptr), 1);
  plat::CloseFile(out);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(Names(ReadFile(packagePath)),
            (std::vector<std::string>{"x\\", "a.txt", "sub\\", "sub\\b.txt"}));
}

TEST_F(Tree, EveryFolderOfAWideTreeIsWalkedOnce) {
  // More folders than the table of folders walked starts with, so it grows.
  std::vector<std::string> want = {"x\\"};
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "D%03d", i);
    WriteFile(dir_ / "src" / name / "F.TXT", name);
    want.push_back(std::string(name) + "\\");
    want.push_back(std::string(name) + "\\F.TXT");
  }
  std::string packagePath = Path("pkg.exe");
  plat::FileHandle out = plat::CreateAlways(packagePath.c_str());
  ASSERT_NE(out, plat::kInvalidFile);
  ASSERT_EQ(WriteU32(out, 0), 1);
  ASSERT_EQ(WriteU16(out, 2), 1);
  ASSERT_EQ(WriteAll(out, "x\\", 2), 1);
  EXPECT_EQ(AppendTree(out, SrcDir, nullptr), 1);
  plat::CloseFile(out);
  // In the platform's listing order, each folder's record before its file's.
  std::vector<std::string> names = Names(ReadFile(packagePath));
  ASSERT_EQ(names.size(), want.size());
  for (size_t i = 1; i + 1 < names.size(); i += 2) EXPECT_EQ(names[i + 1], names[i] + "F.TXT");
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

// Folder links, whatever the listing's order: a real folder is always taken
// under its own path; a link whose target lies inside the tree is left out;
// a link to a folder outside the tree is followed, once per real folder.
TEST_F(Tree, FolderLinksInsideTheTreeAreLeftOutAndOutsideOnesTakenOnce) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // link below src, target
    std::vector<std::string> files;                           // below the scratch folder
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a link listed before the folder it points at",
       {{"a/zl", "../z"}},
       {"src/z/file.txt"},
       {"a\\", "z\\", "z\\file.txt"}},
      {"a link listed after the folder it points at",
       {{"z/al", "../a"}},
       {"src/a/file.txt"},
       {"a\\", "a\\file.txt", "z\\"}},
      {"a link to its own parent",
       {{"a/b/loop", ".."}},
       {"src/a/b/f.txt"},
       {"a\\", "a\\b\\", "a\\b\\f.txt"}},
      {"a link to the tree's root", {{"a/top", ".."}}, {"src/f.txt"}, {"a\\", "f.txt"}},
      {"a link to the tree's root by its full path", {{"top", "@src"}}, {"src/f.txt"}, {"f.txt"}},
      {"two links to one folder outside the tree",
       {{"o1", "../out"}, {"o2", "../out"}},
       {"out/f.txt", "src/g.txt"},
       {"g.txt", "o1\\", "o1\\f.txt"}},
      {"a link to a folder outside the tree, and one to its subfolder",
       {{"m", "../out/a"}, {"o", "../out"}},
       {"out/a/f.txt", "out/g.txt"},
       {"m\\", "m\\f.txt", "o\\", "o\\g.txt"}},
      {"a loop inside a folder outside the tree",
       {{"o1", "../out"}},
       {"out/f.txt"},
       {"o1\\", "o1\\f.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "src");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "src" / "a");
    fs::create_directories(dir_ / "src" / "z");
    fs::create_directories(dir_ / "out");
    for (const std::string& f : c.files) WriteFile(dir_ / f, f);
    if (std::string(c.what).find("loop inside") != std::string::npos &&
        !FolderLink(".", dir_ / "out" / "self"))
      GTEST_SKIP() << "folder links cannot be made here";
    std::vector<std::string> want = c.want;
    for (const auto& l : c.links) {
      fs::path target = l.second == "@src" ? dir_ / "src" : fs::path(l.second);
      if (!FolderLink(target, dir_ / "src" / l.first)) GTEST_SKIP() << "folder links cannot be made here";
    }
    // The folders made for every case are taken too.
    for (const char* d : {"a\\", "z\\"})
      if (std::find(want.begin(), want.end(), d) == want.end()) want.push_back(d);
    std::sort(want.begin(), want.end());
    BoxRecorder boxes;
    int result = 0;
    EXPECT_EQ(WalkNames(&result), want);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(boxes.boxes.empty());
  }
}

TEST_F(Tree, FilesTheBuildRegisteredAsItsOwnAreLeftOut) {
  WriteFile(dir_ / "src" / "a.txt", "alpha");
  WriteFile(dir_ / "src" / "old.exe", "an earlier package");
  WriteFile(dir_ / "src" / "sub" / "ZIP00001.exe", "a temporary");
  ASSERT_TRUE(plat::ExcludeFromSources(Path("src/old.exe").c_str()));
  plat::FileHandle temp = plat::OpenRead(Path("src/sub/ZIP00001.exe").c_str());
  ASSERT_NE(temp, plat::kInvalidFile);
  ASSERT_TRUE(plat::ExcludeFileFromSources(temp));
  plat::CloseFile(temp);
  int result = 0;
  EXPECT_EQ(WalkNames(&result), (std::vector<std::string>{"a.txt", "sub\\"}));
  EXPECT_EQ(result, 1);
  // Once the table is cleared, they are sources like any other.
  plat::ClearExcludedSources();
  EXPECT_EQ(WalkNames(&result),
            (std::vector<std::string>{"a.txt", "old.exe", "sub\\", "sub\\ZIP00001.exe"}));
}

// Files opened through the folder's configured names give the package, the
// boxes and the result that the short forms alone give: names with and
// without short forms, folders of long names, a file that cannot be opened
// (named by its short form), and a tree too deep for its long names to fit.
TEST_F(Tree, FilesOpenedByTheirLongNamesGiveTheSameRecordsAndBoxes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below src, content
    const char* linkToNothing;                               // below src, or null
  };
  const std::string deep(40, 'd');
  const std::vector<Case> cases = {
      {"short and long names",
       {{"A.TXT", "a"}, {"a long name.text", "long"}, {"Sub Folder/inner file.data", "inner"},
        {"Sub Folder/B.TXT", "b"}, {"sub folder two/x/y z.c", "yz"}},
       nullptr},
      {"a file that cannot be opened", {{"keep me.txt", "kept"}}, "dangling link.txt"},
      {"long names past the path limit",
       {{deep + "1/" + deep + "2/" + deep + "3/" + deep + "4/" + deep + "5/" + deep + "6/leaf.txt",
         "leaf"}},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "src");
    fs::create_directories(dir_ / "src");
    for (const auto& f : c.files) WriteFile(dir_ / "src" / f.first, f.second);
    if (c.linkToNothing) {
      std::error_code ec;
      fs::create_symlink(dir_ / "nowhere", dir_ / "src" / c.linkToNothing, ec);
      if (ec) continue;  // no links here
    }
    std::string longDir = Path("src") + "\\";
    std::string bytes[2];
    std::vector<std::pair<std::string, std::string>> shown[2];
    int results[2];
    for (int withLong = 0; withLong < 2; ++withLong) {
      std::string packagePath = Path("pkg.exe");
      plat::FileHandle out = plat::CreateAlways(packagePath.c_str());
      ASSERT_NE(out, plat::kInvalidFile);
      ASSERT_EQ(WriteU32(out, 0), 1);
      ASSERT_EQ(WriteU16(out, 2), 1);
      ASSERT_EQ(WriteAll(out, "x\\", 2), 1);
      BoxRecorder boxes;
      results[withLong] = AppendTree(out, SrcDir, withLong ? longDir.c_str() : nullptr);
      plat::CloseFile(out);
      bytes[withLong] = ReadFile(packagePath);
      shown[withLong] = boxes.boxes;
      fs::remove(packagePath);
    }
    EXPECT_EQ(bytes[1], bytes[0]);
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[0], c.linkToNothing ? 0 : 1);
    // Every file of the case went in (as a record holding its content).
    // Every file went in under its path's short form past SrcDir, as the
    // platform gives it for the whole path.
    std::vector<std::string> names = Names(bytes[0]);
    for (const auto& f : c.files) {
      if (c.linkToNothing) break;
      EXPECT_NE(bytes[0].find(f.second), std::string::npos);
      if (Path("src/" + f.first).size() >= kPathSize) continue;  // no path of the platform's
      char shortForm[kPathSize];
      uint32_t n = plat::ShortPath(Path("src/" + f.first).c_str(), shortForm, kPathSize);
      ASSERT_GT(n, 0u);
      ASSERT_LT(n, kPathSize);
      std::string rel = std::string(shortForm).substr(std::strlen(SrcDir));
      std::replace(rel.begin(), rel.end(), '/', '\\');
      EXPECT_NE(std::find(names.begin(), names.end(), rel), names.end()) << rel;
    }
    // Removed through their short forms, deepest first: the long names of
    // the deep case are past what every file library here takes.
    for (const auto& f : c.files) {
      std::string rel = f.first;
      for (bool file = true; !rel.empty(); file = false) {
        char shortForm[kPathSize];
        uint32_t n = plat::ShortPath(Path("src/" + rel).c_str(), shortForm, kPathSize);
        if (n > 0 && n < kPathSize) {
          if (file)
            plat::DeletePath(shortForm);
          else
            plat::RemoveFolder(shortForm);
        }
        size_t slash = rel.rfind('/');
        rel = slash == std::string::npos ? "" : rel.substr(0, slash);
      }
    }
  }
}

}  // namespace
