// MailPack/CompanionDir: a host that makes packages for another system names
// the folder of that system's companions; a configuration without it keeps
// taking them from ModuleDir, call after call.
#include <gtest/gtest.h>

#include "e2e/builds_fixture.h"

namespace {

using namespace testing_support;

class CompanionDirTest : public Builds {};

bool StartsWith(const std::string& bytes, const std::string& head) {
  return bytes.compare(0, head.size(), head) == 0;
}

TEST_F(CompanionDirTest, TheNamedFolderGivesTheStubAndSupportFileOfBothBuilds) {
  MakeTree(dir_ / "src");
  const fs::path other = dir_ / "other";
  for (const auto& c : kCompanions) WriteFile(other / c.first, "other " + c.second);
  const std::string head = "[MailPack]\nSrcDir=" + Path("src") + "\nCmdLine=a.txt\n";
  for (const std::string& dir : {Path("other"), Path("other") + "/"}) {
    SCOPED_TRACE(dir);
    std::string ini = Ini(head + "DestDir=" + Path("o.exe") + "\nCompanionDir=" + dir + "\n");
    ASSERT_EQ(MakeExe32(ini), 1);
    const std::string pkg = ReadFile(dir_ / "o.exe");
    EXPECT_TRUE(StartsWith(pkg, "other " + kCompanions.at("expvw32.exe")));
    EXPECT_NE(pkg.find("unpack.dllother unpack fixture"), std::string::npos);
  }
  // Without the key the next call takes ModuleDir's again.
  ASSERT_EQ(MakeExe32(Ini(head + "DestDir=" + Path("m.exe") + "\n")), 1);
  ParsedPackage p = Parse(ReadFile(dir_ / "m.exe"), "expvw32.exe");
  ASSERT_FALSE(p.records.empty());
  EXPECT_EQ(p.records[0].content, kCompanions.at("unpack.dll"));
  // The short build too.
  std::string ini = Ini(head + "DestDir=" + Path("s.zip") + "\nCompanionDir=" + Path("other") + "\n");
  ASSERT_EQ(MakeExe(ini), 1);
  EXPECT_TRUE(fs::exists(dir_ / "s.zip"));
}

TEST_F(CompanionDirTest, AFolderTooLongForItsNamesIsRefused) {
  MakeTree(dir_ / "src");
  const std::string head = "[MailPack]\nSrcDir=" + Path("src") + "\nDestDir=" + Path("o.exe") + "\n";
  const std::string tooLong = std::string(259, 'd');
  for (const std::string& dir : {tooLong, std::string("C:\\") + std::string(250, 'd')}) {
    SCOPED_TRACE(dir.size());
    EXPECT_EQ(MakeExe32(Ini(head + "CompanionDir=" + dir + "\n")), 0);
    EXPECT_FALSE(fs::exists(dir_ / "o.exe"));
  }
}

}  // namespace
