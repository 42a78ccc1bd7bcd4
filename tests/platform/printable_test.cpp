// The one escape for names on a terminal: nothing that drives a terminal,
// reorders a line or cuts it passes raw; every other character stays.
#include <gtest/gtest.h>

#include <string>

#include "printable.h"

namespace {

TEST(Printable, ControlsBidiAndInvalidUtf8AreEscapedTheRestKept) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Screen 12:30.png", "Screen 12:30.png"},
      {"a\nb\tc\rd\x01" "e\x7f" "f", "a\\nb\\tc\\rd\\x01e\\x7Ff"},
      {"\x1b]0;owned\x07title", "\\x1B]0;owned\\x07title"},
      {std::string("cut\0here", 8), "cut\\x00here"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},                     // é stays
      {"\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},  // CJK stays
      {"\xf0\x9f\x93\xb7.jpg", "\xf0\x9f\x93\xb7.jpg"},           // 4-byte stays
      {"evil\xe2\x80\xaetxt.exe", "evil\\u202Etxt.exe"},          // RLO
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},           // isolates
      {"\xe2\x80\x8fx\xd8\x9c", "\\u200Fx\\u061C"},               // RLM, ALM
      {"a\xe2\x80\xa8" "b", "a\\u2028b"},                         // line separator
      {"\xc2\x9b" "31m", "\\u009B31m"},                           // C1 CSI
      {"caf\xe9.txt", "caf\\xE9.txt"},                            // Latin-1
      {"\xc0\xaf", "\\xC0\\xAF"},                                 // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                        // surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},               // beyond U+10FFFF
      {"\xe2\x80", "\\xE2\\x80"},                                 // cut short
      {"C:\\Out\\trip.exe", "C:\\Out\\trip.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(plat::Printable(c.in), c.out);
  }
}

TEST(Printable, NoByteOfTheOutputIsAControl) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  for (const std::string& in : {every, std::string("\xe2\x80\xae") + every}) {
    const std::string out = plat::Printable(in);
    for (unsigned char c : out) EXPECT_TRUE(c >= 0x20 && c != 0x7F) << static_cast<int>(c);
    EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos);
  }
}

}  // namespace
