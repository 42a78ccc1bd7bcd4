// The configuration checks: what the library would pass over in silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config_check.h"

namespace {

using namespace mailpack;

using Lines = std::vector<std::string>;

// Each text goes in as a string under the label t.ini, which starts every expected message. The
// two good cases also fix what must stay silent: comments, CRLF line ends, spaces around names and
// values, and section or key names in another letter case.
TEST(ConfigCheck, MistakesAreNamedOneLineEach) {
  struct Case {
    const char* what;
    // A std::string, not a C string, because the garbage case holds NUL bytes and gives its length
    // explicitly. Its text stops at the second NUL, so its third line has no line break and must
    // still be reported, while its empty second line must not.
    std::string text;
    // This and listCount are written by hand, not worked out from text, so a change to a case's
    // text must be matched here. In the misspelt section case SrcDir=a stands under [Mailpak],
    // hence false.
    bool srcDirSet;
    int listCount;
    // Messages about a numbered line come first, in file order, then those about the whole text.
    // Empty means that nothing may be said.
    Lines lines;
  };
  const std::vector<Case> cases = {
      {"a good tree", "[MailPack]\nSrcDir=a\nDestDir=b.exe\nCmdLine=r.txt\n", true, 0, {}},
      {"a good list",
       "; a comment\n[mailpack]\r\n DestDir = b.exe \n[Source Files]\nSource Files=2\nFILE1=a\nfile2=b\n",
       false, 2, {}},
      {"a misspelt key", "[MailPack]\nSrcDir=a\nDestDir=b\nCmdLin=readme.txt\n", true, 0,
       {"t.ini:4: unknown key CmdLin in [MailPack] (did you mean CmdLine?)"}},
      {"an unknown key nothing is near", "[MailPack]\nSrcDir=a\nDestDir=b\nColour=blue\n", true, 0,
       {"t.ini:4: unknown key Colour in [MailPack]"}},
      {"a key in the other section", "[MailPack]\nDestDir=b\nfile1=a\n[Source Files]\nSource Files=1\nSrcDir=x\n",
       false, 1,
       {"t.ini:3: file1 belongs in [Source Files], not [MailPack]: not read",
        "t.ini:6: SrcDir belongs in [MailPack], not [Source Files]: not read",
        "t.ini: Source Files=1, but file1 is missing: the build fails on an empty name"}},
      {"a count below the list", "[MailPack]\nDestDir=b\n[Source Files]\nSource Files=1\nfile1=a\nfile2=b\nfile3=c\n",
       false, 1, {"t.ini: Source Files=1, so file2, file3 are not packed"}},
      {"a count above the list", "[MailPack]\nDestDir=b\n[Source Files]\nSource Files=3\nfile1=a\n", false, 3,
       {"t.ini: Source Files=3, but file2, file3 are missing: the build fails on an empty name"}},
      {"a list beside SrcDir", "[MailPack]\nSrcDir=a\nDestDir=b\n[Source Files]\nSource Files=1\nfile1=a\n",
       true, 1, {"t.ini: SrcDir is set, so the list of files in [Source Files] is not read"}},
      {"a list key with a leading zero", "[MailPack]\nDestDir=b\n[Source Files]\nSource Files=1\nfile1=a\nfile01=b\n",
       false, 1, {"t.ini:6: unknown key file01 in [Source Files] (did you mean file1?)"}},
      {"a misspelt section", "[Mailpak]\nSrcDir=a\n", false, 0,
       {"t.ini:1: unknown section [Mailpak] (did you mean MailPack?)",
        "t.ini: no [MailPack] section (SrcDir, DestDir, CmdLine)"}},
      {"no list for no tree", "[MailPack]\nDestDir=b\n", false, 0,
       {"t.ini: no SrcDir and no [Source Files] section: nothing to pack"}},
      {"a second section", "[MailPack]\nSrcDir=a\nDestDir=b\n[MailPack]\nCmdLine=c\n", true, 0,
       {"t.ini:4: a second [MailPack] section is not read; merge it into the first"}},
      {"a key before any section", "SrcDir=a\n[MailPack]\nSrcDir=a\nDestDir=b\n", true, 0,
       {"t.ini:1: SrcDir is outside any section: not read"}},
      {"garbage", std::string("\x7f" "ELF\x01\x01\n\n\x00\x00\n", 10), false, 0,
       {"t.ini:1: neither a section, a key nor a comment: not read",
        "t.ini:3: neither a section, a key nor a comment: not read",
        "t.ini: no [MailPack] section (SrcDir, DestDir, CmdLine)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole lists are compared, so a missing, extra or reordered message fails too; the loop then
    // goes on to the next case.
    EXPECT_EQ(CheckConfigText("t.ini", c.text, c.srcDirSet, c.listCount), c.lines);
  }
}

TEST(ConfigCheck, ManyMistakesAreSummedUp) {
  std::string text = "[MailPack]\nSrcDir=a\nDestDir=b\n";
  for (int i = 0; i < 20; ++i) text += "junk\n";
  Lines lines = CheckConfigText("t.ini", text, true, 0);
  // Fatal on a mismatch, since back() on an empty list is undefined.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines.back(), "t.ini: 12 more like these");
}

// The distance counts single-character edits and ignores letter case: one added letter gives 1,
// and an empty name is as far away as the other name is long.
TEST(ConfigCheck, NameDistance) {
  EXPECT_EQ(NameDistance("CmdLin", "CmdLine"), 1u);
  EXPECT_EQ(NameDistance("srcdir", "SrcDir"), 0u);
  EXPECT_EQ(NameDistance("DstDir", "DestDir"), 1u);
  EXPECT_EQ(NameDistance("", "abc"), 3u);
}

}  // namespace
