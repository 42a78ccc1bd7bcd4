// --for: the package for another system takes that system's companions from
// companions/<target>/ beside the library; without --for, or for this very
// system, the library's own folder is used as it always was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/mailpack_fixture.h"

namespace {

using namespace mailpack_testing;

class MailpackTargets : public Mailpack {};

// A system other than this one, and its name in messages.
const std::string kOther = std::string(TRALVO_TARGET) == "windows" ? "linux" : "windows";
const std::string kOtherShown = kOther == "windows" ? "Windows" : "Linux";

// The first bytes of a long-name package: the stub it was made with.
bool StartsWith(const std::string& file, const std::string& head) {
  return file.compare(0, head.size(), head) == 0;
}

TEST_F(MailpackTargets, EachSystemGetsItsOwnCompanions) {
  const std::string native = TRALVO_TARGET;
  for (const char* target : {"windows", "linux", "linux32"}) {
    SCOPED_TRACE(target);
    const std::string out = std::string(target) + ".exe";
    RunResult r = Run({"-q", "--for", target, "--src", Path("src"), "--out", out, "--cmd", "a.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string pkg = ReadFile(work_ / out);
    // This system's package is the one a build without --for makes, from the
    // library's own folder.
    const std::string stub = target == native ? kStub32 : std::string(target) + " stub32 fixture";
    const std::string unpack = target == native ? "unpack fixture" : std::string(target) + " unpack fixture";
    EXPECT_TRUE(StartsWith(pkg, stub)) << pkg.substr(0, 40);
    EXPECT_NE(pkg.find(unpack), std::string::npos);
  }
  RunResult plain = Run({"-q", "--src", Path("src"), "--out", "plain.exe", "--cmd", "a.txt"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(StartsWith(ReadFile(work_ / "plain.exe"), kStub32));
}

TEST_F(MailpackTargets, AConfigurationFileIsBuiltForTheTargetAndLeftAsItIs) {
  const std::string ini = "[MailPack]\r\nSrcDir=" + Path("src") + "\r\nDestDir=" + Path("work/w.exe") +
                          "\r\nCmdLine=a.txt\r\n";
  WriteFile(work_ / "Tibrel.ini", ini);
  RunResult r = Run({"-q", "--for", kOther, "Tibrel.ini"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(StartsWith(ReadFile(work_ / "w.exe"), kOther + " stub32 fixture"));
  EXPECT_EQ(ReadFile(work_ / "Tibrel.ini"), ini);
  // The short build takes the system's short-name stub and module.
  r = Run({"-q", "--short", "--for", kOther, "--src", Path("src"), "--out", "w.zip"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(work_ / "w.zip").compare(0, 2, "PK"), 0);
}

TEST_F(MailpackTargets, MissingCompanionsNameTheCommandThatMakesThem) {
  fs::remove(mod_ / "companions" / kOther / "unpack.dll");
  RunResult r = Run({"--for", kOther, "--src", Path("src"), "--out", "w.exe"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("mailpack: --for " + kOther + ": the " + kOtherShown +
                       " viewer and support files are not here"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("'scripts/companions " + kOther + "' makes them"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(work_ / "w.exe"));

  const struct {
    std::vector<std::string> args;
    std::string err;
  } usage[] = {
      {{"--for", "amiga", "--src", Path("src"), "--out", "x.exe"},
       "--for takes windows, linux, linux32, not 'amiga'"},
      {{"--for", "linux", "--for", "linux", "--src", Path("src"), "--out", "x.exe"}, "--for given twice"},
      {{"--init", "--for", "windows"}, "--init takes only"},
  };
  for (const auto& c : usage) {
    SCOPED_TRACE(c.err);
    RunResult u = Run(c.args);
    EXPECT_EQ(u.status, 2);
    EXPECT_NE(u.err.find(c.err), std::string::npos) << u.err;
  }
}

}  // namespace
