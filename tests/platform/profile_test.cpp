// The profile reader: names, first match, trimming, quotes, cutting, defaults.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform.h"
#include "support/scratch.h"

namespace {

using testing_support::Scratch;
using testing_support::WriteFile;

// Each test gets this text as a fresh scratch file and asks ProfileString or ProfileInt for one
// value at a time, so the wanted results in the tables depend on these exact bytes. The text opens
// with a UTF-8 byte order mark and changes from CRLF to LF line ends at the other section, so both
// kinds are read in one file. Name and Main each occur twice to show which occurrence wins. The
// later tests leave this text aside and use a missing, an oversized or a rewritten file.
const char kProfile[] =
    "\xEF\xBB\xBF; a comment line\r\n"
    "Orphan=before any section\r\n"
    "[Main]\r\n"
    "  Name =  First Value  \r\n"
    "name=second\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Mixed=\"x'\r\n"
    "Inline=a ; not a comment\r\n"
    ";Commented=1\r\n"
    "Empty=\r\n"
    "Number=42\r\n"
    "Negative=-17\r\n"
    "Plus=+5\r\n"
    "Trailing=12abc\r\n"
    "Garbage=abc\r\n"
    "Huge=99999999999\r\n"
    "Tiny=-99999999999\r\n"
    "[ other ]\n"
    "Key=in other\n"
    "[MAIN]\n"
    "Name=late\n"
    "Later=from the second Main\n";

class Profile : public Scratch {
 protected:
  void SetUp() override {
    Scratch::SetUp();
    file_ = Path("config.ini");
    // Written anew for each test, so a test may overwrite file_ without changing what the next one
    // reads.
    WriteFile(file_, kProfile);
  }
  std::string file_;
};

// One ProfileString call and its wanted result. The size is handed on as the buffer's size, so it
// must not exceed the 260 bytes of buf in the test below.
struct StringCase {
  const char* section;
  const char* key;
  const char* def;
  uint32_t size;
  const char* want;
};

TEST_F(Profile, StringsFollowThePlatformRules) {
  const StringCase cases[] = {
      {"Main", "Name", "d", 260, "First Value"},     // trimmed, the first match
      {"main", "NAME", "d", 260, "First Value"},     // names in any case
      {"Main", "Quoted", "d", 260, "  spaced  "},    // one pair of quotes off
      {"Main", "Single", "d", 260, "x"},
      {"Main", "Mixed", "d", 260, "\"x'"},           // quotes must match
      {"Main", "Inline", "d", 260, "a ; not a comment"},
      {"Main", "Commented", "d", 260, "d"},
      {"Main", "Empty", "d", 260, ""},               // present but empty: not the default
      {"other", "key", "d", 260, "in other"},        // section name trimmed
      {"Main", "Later", "d", 260, "d"},              // a second [Main] is not searched
      {"Main", "Orphan", "d", 260, "d"},
      {"Main", "Missing", "fallback", 260, "fallback"},
      {"Nowhere", "Name", "fallback", 260, "fallback"},
      {"Main", "Missing", nullptr, 260, ""},
      {"Main", "Name", "d", 6, "First"},             // cut to size - 1
      {"Main", "Name", "d", 1, ""},
      {"Main", "Missing", "abcdef", 4, "abc"},       // the default is cut too
      {nullptr, "Name", "d", 260, "d"},
      {"Main", nullptr, "d", 260, "d"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(std::string(c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)") +
                 " size " + std::to_string(c.size));
    char buf[260];
    // The filler keeps a buffer the call never wrote from passing as an empty result.
    std::memset(buf, '#', sizeof buf);
    uint32_t n = plat::ProfileString(c.section, c.key, c.def, buf, c.size, file_.c_str());
    EXPECT_EQ(std::string(buf), c.want);
    // The result counts the characters copied, not those available: Name with size 6 gives 5,
    // although the whole value has 11.
    EXPECT_EQ(n, std::strlen(c.want));
  }
}

// With no room at all not even the terminator is written, while size 1 in the table above still
// gives an empty string.
TEST_F(Profile, SizeZeroCopiesNothing) {
  char buf[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(plat::ProfileString("Main", "Name", "d", buf, 0, file_.c_str()), 0u);
  EXPECT_EQ(buf[0], '#');
}

TEST_F(Profile, MissingFileGivesTheDefault) {
  char buf[32];
  std::string missing = Path("none.ini");
  EXPECT_EQ(plat::ProfileString("Main", "Name", "dflt", buf, sizeof buf, missing.c_str()), 4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(plat::ProfileInt("Main", "Number", 7, missing.c_str()), 7);
}

// The default 7 stands in only for a missing or empty value. Text without leading digits gives 0,
// and 12abc gives 12. Values beyond the range of int are clamped to its ends. Empty differs here
// from ProfileString, which returns the empty text instead of the default.
TEST_F(Profile, IntegersStopAtTheFirstOtherCharacter) {
  const struct {
    const char* key;
    int want;
  } cases[] = {
      {"Number", 42},       {"Negative", -17},  {"Plus", 5},
      {"Trailing", 12},     {"Garbage", 0},     {"Name", 0},
      {"Huge", INT_MAX},    {"Tiny", INT_MIN},  {"Empty", 7},
      {"Missing", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(plat::ProfileInt("Main", c.key, 7, file_.c_str()), c.want);
  }
}

// Past 16 MiB a file is no configuration: refused as unreadable.
TEST_F(Profile, AFileLargerThan16MiBGivesTheDefault) {
  std::string huge = "[Main]\nNumber=42\n";
  // The key stands at the very start, so a reader that parsed only the first part of the file
  // would answer 42 and fail here.
  huge.resize(17u << 20, '\n');
  WriteFile(Path("huge.ini"), huge);
  EXPECT_EQ(plat::ProfileInt("Main", "Number", 7, Path("huge.ini").c_str()), 7);
  EXPECT_EQ(plat::ProfileInt("Main", "Number", 7, Path("").c_str()), 7);  // a folder
}

// Each text differs in length from the one before it, so a change shows in the size even if two
// quick writes get the same time.
TEST_F(Profile, ARewrittenFileIsReadAgain) {
  for (const char* value : {"1", "22", "333", "4"}) {
    SCOPED_TRACE(value);
    WriteFile(file_, std::string("[Main]\nNumber=") + value + "\n");
    EXPECT_EQ(plat::ProfileInt("Main", "Number", 7, file_.c_str()), std::atoi(value));
  }
}

TEST_F(Profile, BackslashPathsWork) {
  std::string windowsStyle = file_;
  for (char& c : windowsStyle)
    if (c == '/') c = '\\';
  EXPECT_EQ(plat::ProfileInt("Main", "Number", 7, windowsStyle.c_str()), 42);
}

}  // namespace
