// Little-endian loads and stores at any alignment, and ASCII case folding
// that leaves every other byte alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bytes.h"

namespace {

TEST(Bytes, StoresAreLittleEndianAndLoadsReadThemBack) {
  unsigned char buf[9] = {};
  // At an odd address too: no alignment is assumed.
  for (size_t at : {size_t{0}, size_t{1}}) {
    SCOPED_TRACE(at);
    plat::Store16(buf + at, 0xA1B2);
    EXPECT_EQ(buf[at], 0xB2);
    EXPECT_EQ(buf[at + 1], 0xA1);
    EXPECT_EQ(plat::Load16(buf + at), 0xA1B2);
    plat::Store32(buf + at, 0x01020304u);
    EXPECT_EQ(std::memcmp(buf + at, "\x04\x03\x02\x01", 4), 0);
    EXPECT_EQ(plat::Load32(buf + at), 0x01020304u);
    plat::Store64(buf + at, 0x8070605040302010ull);
    EXPECT_EQ(std::memcmp(buf + at, "\x10\x20\x30\x40\x50\x60\x70\x80", 8), 0);
    EXPECT_EQ(plat::Load64(buf + at), 0x8070605040302010ull);
  }
  // The high bit of every byte survives.
  const unsigned char ff[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(plat::Load16(ff), 0xFFFFu);
  EXPECT_EQ(plat::Load32(ff), 0xFFFFFFFFu);
  EXPECT_EQ(plat::Load64(ff), ~0ull);
}

TEST(Bytes, AppendingBuildsARecord) {
  std::string rec = "PK";
  plat::Append16(&rec, 0x0605);
  plat::Append32(&rec, 0xDEADBEEFu);
  plat::Append64(&rec, 1);
  EXPECT_EQ(rec, std::string("PK\x05\x06\xEF\xBE\xAD\xDE\x01\0\0\0\0\0\0\0", 16));
}

TEST(Bytes, CaseFoldingTouchesAsciiLettersOnly) {
  const struct {
    std::string in, upper, lower;
  } cases[] = {
      {"Readme.TXT", "README.TXT", "readme.txt"},
      {"@[`{~ 09_", "@[`{~ 09_", "@[`{~ 09_"},                  // neighbours of the letters
      {"caf\xC3\xA9", "CAF\xC3\xA9", "caf\xC3\xA9"},            // UTF-8 bytes stay
      {"\xE9t\xC9", "\xE9T\xC9", "\xE9t\xC9"},                  // code-page letters too
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(plat::AsciiUpper(c.in), c.upper);
    EXPECT_EQ(plat::AsciiLower(c.in), c.lower);
  }
}

TEST(Bytes, ComparisonIgnoresAsciiCaseAndOrdersBytesUnsigned) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"readme.txt", "README.TXT", 0},
      {"abc", "abd", -1},
      {"ABD", "abc", 1},
      {"ab", "abc", -1},
      {"", "", 0},
      {"a\xC3\xA9", "A\xC3\xA9", 0},
      {"a\xC3\xA9", "a\xC3\x89", 1},  // é and É are different bytes: no folding
      {"\x80", "z", 1},               // unsigned: high bytes sort last
      {"_", "a", 1},                  // folded up: letters sort before '_' (0x5F)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    int got = plat::AsciiCompareNoCase(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
    EXPECT_EQ(plat::AsciiEqualNoCase(c.a, c.b), c.sign == 0);
  }
}

}  // namespace
