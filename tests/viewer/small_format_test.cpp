// The Windows stubs' small formatter gives what the C runtime's snprintf
// gives for every kind of field it knows, and cuts as it does.
#include "small_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// The formatter's result and length, and snprintf's, for one call.
struct Both {
  std::string ours, theirs;
  int ourLength, theirLength;
};

// Both arrays hold 256 bytes and size is passed on as the limit, so a size above 256 would let
// either formatter write past its array.
Both Format(size_t size, const char* format, ...) {
  char ours[256], theirs[256];
  va_list a, b;
  va_start(a, format);
  // A va_list that one formatter has read from can't be read again by the other, so the copy is
  // made before either runs, and each list gets its own va_end.
  va_copy(b, a);
  Both r;
  r.ourLength = viewer::SmallFormat(ours, size, format, a);
  r.theirLength = std::vsnprintf(theirs, size, format, b);
  va_end(b);
  va_end(a);
  // With size 0 nothing is written and the arrays stay uninitialised, so they must not be read as
  // strings. Both sides become empty and only the lengths are compared.
  r.ours = size ? ours : "";
  r.theirs = size ? theirs : "";
  return r;
}

#define EXPECT_SAME(size, ...)                            \
  do {                                                    \
    SCOPED_TRACE(#__VA_ARGS__);                           \
    Both both = Format(size, __VA_ARGS__);                \
    EXPECT_EQ(both.ours, both.theirs);                    \
    EXPECT_EQ(both.ourLength, both.theirLength);          \
  } while (0)

TEST(SmallFormat, EveryFieldTheStubsUseAsSnprintfGivesIt) {
  const unsigned long long big = 18446744073709551615ull;
  EXPECT_SAME(256, "plain text, no fields");
  EXPECT_SAME(256, "%s: %s\n", "expvw32.exe", "cannot find this program's own file");
  EXPECT_SAME(256, "%-4s %12llu  %s%s\n", "zip", 123456789ull, "a/b.txt", "");
  EXPECT_SAME(256, "%-4s %12llu  %s%s\n", "file", big, "x", "  (12 bytes arrived)");
  EXPECT_SAME(256, "%14llu  %-16s  %s%s\n", 0ull, "2024-01-31 12:00", "Grüße.txt", "");
  EXPECT_SAME(256, "\r%60s\r", "");
  EXPECT_SAME(256, "\rextracting %3d%%  %s of %s   ", 7, "1.5 MB", "300.0 MB");
  EXPECT_SAME(256, "\rextracting %3d%%", 100);
  EXPECT_SAME(256, "%016llx", 0x1234abcdull);
  EXPECT_SAME(256, "%016llx", big);
  EXPECT_SAME(256, "cannot load (error %lu)", 4294967295ul);
  EXPECT_SAME(256, "signed: a certificate table of %u bytes follows the files\n", 4096u);
  EXPECT_SAME(256, "%d %i %d %d", 0, -1, INT_MIN, INT_MAX);
  EXPECT_SAME(256, "%lld %lld", LLONG_MIN, LLONG_MAX);
  EXPECT_SAME(256, "%zu %zx", static_cast<size_t>(42), static_cast<size_t>(255));
  EXPECT_SAME(256, "%x %X %o", 255u, 255u, 8u);
  EXPECT_SAME(256, "%05d|%-5d|%5d|%-05d", -42, -42, -42, 42);
  // Precision is a least number of digits for integers and a cut for strings: 5 gives "005", 0
  // with precision 0 gives nothing, 7u gives "   07", and "abcdef" gives "abc" and then "ab    ".
  EXPECT_SAME(256, "%.3d|%.0d|%5.2u|%.3s|%-6.2s|", 5, 0, 7u, "abcdef", "abcdef");
  // A negative width taken from an argument means left-justified, so -4 with "q" gives "q   ".
  EXPECT_SAME(256, "%*d|%-*s|%.*s|%*s", 6, 12, 4, "ab", 2, "xyz", -4, "q");
  EXPECT_SAME(256, "%c%c%%", 'o', 'k');
  // The length modifiers narrow the value before it is printed: 70000 becomes 4464 (70000 - 65536)
  // and 300 becomes 44 (300 - 256).
  EXPECT_SAME(256, "%hd %hu %hhd %hhu", 70000, 70000u, 300, 300u);
  EXPECT_SAME(256, "%jd %ju", static_cast<intmax_t>(-5), static_cast<uintmax_t>(5));
}

TEST(SmallFormat, ALongResultIsCutWhereSnprintfCutsItAndCountedWhole) {
  // The whole text, "width=00001234;", has 15 characters, so each of these sizes cuts it while the
  // returned length stays 15. Size 14 keeps 13 characters and the terminator, and size 1 only the
  // terminator.
  for (size_t size : {0u, 1u, 2u, 5u, 12u, 13u, 14u}) {
    SCOPED_TRACE(size);
    EXPECT_SAME(size, "%s=%08u;", "width", 1234u);
  }
}

}  // namespace
