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
  EXPECT_EQ(AppendTree(out, SrcDir), 1);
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
  EXPECT_EQ(AppendTree(out, SrcDir), 1);
  plat::CloseFile(out);
  // In the platform's listing order, each folder's record before its file's.
  std::vector<std::string> names = Names(ReadFile(packagePath));
  ASSERT_EQ(names.size(), want.size());
  for (size_t i = 1; i + 1 < names.size(); i += 2) EXPECT_EQ(names[i + 1], names[i] + "F.TXT");
  std::sort(names.begin(), names.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);
}

}  // namespace
