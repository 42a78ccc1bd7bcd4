// How mailpack words what it tells: sizes, names on one line, the library's
// boxes with their reasons, and the summary line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library_call.h"
#include "platform.h"
#include "host_os.h"
#include "report.h"
#include "support/scratch.h"

namespace {

using namespace mailpack;

TEST(Report, SizesInDecimalUnits) {
  struct Case {
    uint64_t bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0, "0 B"},           {999, "999 B"},          {1000, "1.0 kB"},
      {1549, "1.5 kB"},     {999949, "999.9 kB"},    {999950, "1.0 MB"},
      {154200000, "154.2 MB"}, {1500000000, "1.5 GB"}, {UINT64_MAX, "18.4 EB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatSize(c.bytes), c.text);
  }
}

TEST(Report, NamesOnOneLine) {
  EXPECT_EQ(Printable("a\nb\tc\rd\x01" "e\x7f" "f"), "a\\nb\\tc\\rd\\x01e\\x7Ff");
  EXPECT_EQ(Printable("Screen 12:30.png"), "Screen 12:30.png");
}

// A name outside ASCII is shown as itself in the layer's own form (Win32:
// the code page), never escaped byte by byte; controls still are.
TEST(Report, ShownPathsKeepNamesOutsideAscii) {
  char native[64];
  ASSERT_GT(plat::Utf8ToCodePage("Gr\xC3\xBC\xC3\x9F" "e.exe", native, sizeof native), 0u);
  EXPECT_EQ(ShownPath(native), native);
  ASSERT_GT(plat::Utf8ToCodePage("caf\xC3\xA9\x1B[2J.txt", native, sizeof native), 0u);
  char expected[64];
  ASSERT_GT(plat::Utf8ToCodePage("caf\xC3\xA9\\x1B[2J.txt", expected, sizeof expected), 0u);
  EXPECT_EQ(ShownPath(native), expected);
}

TEST(Report, BoxesNameTheFileAndTheReason) {
  int noEntry = 0;
  // The platform's own code for a missing file.
  EXPECT_EQ(plat::OpenRead("/no/such/folder/at/all.png"), plat::kInvalidFile);
  noEntry = plat::LastError();
  ASSERT_NE(noEntry, 0);
  std::string reason = plat::ErrorText(noEntry);
  struct Case {
    const char* text;
    const char* caption;
    int code;
    std::string line;
  };
  // A path the library cut to its buffer.
  const std::string cut = "/deep/" + std::string(253, 'd');
  const std::vector<Case> cases = {
      {cut.c_str(), "Could not open file", 0,
       NativePath(cut) + "...: File name too long (at most 259 characters fit)"},
      {cut.c_str(), "Can not open file", noEntry,
       "Can not open file: " + NativePath(cut) + "...: File name too long (at most 259 characters fit)"},
      {"/x/missing.png", "Could not open file", noEntry, NativePath("/x/missing.png") + ": " + reason},
      {"/x/odd.png", "Could not open file", 0, NativePath("/x/odd.png") + ": cannot be opened"},
      {"", "Could not open file", noEntry, "(an empty file name): " + reason},
      {"sub", "Can not open file", noEntry, "Can not open file: sub"},
      {"line\nbreak", "Other", 0, "Other: line\\nbreak"},
      // The library joins with '\\'; paths show in the platform's own form.
      {"/tmp/s2\\secret.txt", "Could not open file", noEntry,
       NativePath("/tmp/s2/secret.txt") + ": " + reason},
      // A scratch file of the build is never named: the caller says what failed.
      {"/out/ZIP13125.zip", "Could not open file", 0, ""},
      {"C:\\out\\ZIP00420", "Could not open file", noEntry, ""},
      {"/out/ZIP1234.zip", "Could not open file", noEntry, NativePath("/out/ZIP1234.zip: ") + reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BoxLine(c.text, c.caption, c.code), c.line);
  }
}

// The short build names files by their short forms: the line gives the
// names the user knows.
using ReportScratch = testing_support::Scratch;
TEST_F(ReportScratch, ShortFormsAreShownByTheirLongNames) {
  testing_support::WriteFile(dir_ / "Long Folder Name" / "a rather long file.txt", "x");
  const std::string full = Path("Long Folder Name/a rather long file.txt");
  char buf[1024];
  uint32_t n = plat::ShortPath(full.c_str(), buf, sizeof buf);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, sizeof buf);
  const std::string alias(buf, n);
  ASSERT_EQ(alias.find("Long Folder Name"), std::string::npos) << alias;
  EXPECT_EQ(NativePath(LongForm(alias)), NativePath(full));
  EXPECT_EQ(BoxLine(alias.c_str(), "Could not open file", 0),
            NativePath(full) + ": it changed while it was read (it came up short)");
  // What matches no entry stays as given.
  EXPECT_EQ(LongForm(Path("NOSUCH~1.TXT")), Path("NOSUCH~1.TXT"));
}

TEST(Report, SummaryLine) {
  EXPECT_EQ(SummaryLine("trip.exe", 24, 154200000, 151000000, "->"),
            "wrote trip.exe: 24 files, 154.2 MB -> 151.0 MB (206.6 MB encoded for mail)");
  EXPECT_EQ(SummaryLine("one.exe", 1, 5, 1200, "->"),
            "wrote one.exe: 1 file, 5 B -> 1.2 kB (1.6 kB encoded for mail)");
}

TEST(Report, MailEncodedSize) {
  struct Case {
    uint64_t bytes, encoded;
  };
  // Four characters per three bytes (the last group padded), and CR LF after
  // every line of 76 characters and after the last.
  const Case cases[] = {{0, 0}, {1, 6}, {3, 6}, {57, 78}, {58, 84}, {114, 156}, {3000000, 4105264}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(MailEncodedSize(c.bytes), c.encoded);
  }
}

TEST(Report, MailLimitWarning) {
  // 18,000,000 bytes encode to 24,631,580: under 25 MB; 19,000,000 do not.
  EXPECT_EQ(MailLimitWarning("trip.exe", 18000000, kDefaultMailLimit), "");
  EXPECT_EQ(MailLimitWarning("trip.exe", 19000000, kDefaultMailLimit),
            "trip.exe comes to 26.0 MB encoded for mail, over the 25.0 MB most mail services take "
            "(--mail-limit sets another): share it by other means, or split the sources into "
            "several packages");
  EXPECT_EQ(MailLimitWarning("trip.exe", 19000000, 0), "");
  EXPECT_NE(MailLimitWarning("small.exe", 1000, 1000), "");
}

}  // namespace
