/*
 * Formats printf-style text into a caller's buffer and reports the length the whole text would
 * have. SmallFormat walks the format once, taking arguments in the order the conversions ask for
 * them. Numbers, strings and characters go through Field, which pads them into a Sink; other text
 * goes to the Sink directly. The Sink drops what does not fit but goes on counting.
 */
#include "small_format.h"

#include <cstdint>
#include <cstring>

namespace viewer {

namespace {

// Puts characters into out as far as they fit, and counts them all.
struct Sink {
  char* out;
  size_t size;
  size_t count = 0;
  void Put(char c) {
    // Written as count + 1 < size, not count < size - 1, which would wrap when size is 0. The last
    // byte stays free for the closing zero.
    if (count + 1 < size) out[count] = c;
    ++count;
  }
  void Put(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
  void Pad(char c, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(c);
  }
};

// One field: its text, padded to width on the left (or right with '-'),
// with zeros after the sign where asked and no precision was given.
void Field(Sink* sink, const char* sign, const char* text, size_t n, size_t width, bool left, bool zeros) {
  const size_t signLength = std::strlen(sign);
  // Width 5 with "-" and "42" leaves a pad of 2: "  -42", or "-0042" with zeros.
  const size_t pad = width > n + signLength ? width - n - signLength : 0;
  if (!left && !zeros) sink->Pad(' ', pad);
  sink->Put(sign, signLength);
  if (!left && zeros) sink->Pad('0', pad);
  sink->Put(text, n);
  if (left) sink->Pad(' ', pad);
}

}  // namespace

// Treat args as used up afterwards: formatting twice takes a va_copy, as in __mingw_vfprintf.
int SmallFormat(char* out, size_t size, const char* format, va_list args) {
  Sink sink{out, size};
  for (const char* p = format; *p; ++p) {
    if (*p != '%') {
      sink.Put(*p);
      continue;
    }
    const char* start = p++;
    bool left = false, zeros = false;
    for (;; ++p) {
      if (*p == '-') left = true;
      else if (*p == '0') zeros = true;
      else break;
    }
    size_t width = 0;
    if (*p == '*') {
      const int w = va_arg(args, int);
      if (w < 0) left = true;
      // Negated as unsigned, since -w would overflow for INT_MIN.
      width = w < 0 ? 0u - static_cast<unsigned>(w) : static_cast<unsigned>(w);
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') width = width * 10 + static_cast<size_t>(*p++ - '0');
    }
    bool precise = false;
    size_t precision = 0;
    if (*p == '.') {
      precise = true;
      ++p;
      if (*p == '*') {
        const int v = va_arg(args, int);
        // A negative '*' precision counts as none given.
        precise = v >= 0;
        precision = v >= 0 ? static_cast<size_t>(v) : 0;
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') precision = precision * 10 + static_cast<size_t>(*p++ - '0');
      }
    }
    int longs = 0, shorts = 0;  // l, ll; h, hh
    bool sized = false, widest = false;  // z t; j
    for (;; ++p) {
      if (*p == 'h') ++shorts;
      else if (*p == 'l') ++longs;
      else if (*p == 'z' || *p == 't') sized = true;
      else if (*p == 'j') widest = true;
      else break;
    }
    char digits[72];
    const char c = *p;
    if (c == '%') {
      sink.Put('%');
    } else if (c == 'c') {
      const char ch = static_cast<char>(va_arg(args, int));
      Field(&sink, "", &ch, 1, width, left, false);
    } else if (c == 's') {
      const char* s = va_arg(args, const char*);
      if (!s) s = "(null)";
      size_t n = 0;
      while (s[n] && (!precise || n < precision)) ++n;
      Field(&sink, "", s, n, width, left, false);
    } else if (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o') {
      uint64_t v = 0;
      bool negative = false;
      const bool isSigned = c == 'd' || c == 'i';
      if (isSigned) {
        // va_arg must name the type that was passed. Short and char arguments arrive promoted to
        // int, so h and hh are read as int and narrowed below.
        int64_t n = widest      ? static_cast<int64_t>(va_arg(args, intmax_t))
                    : sized     ? static_cast<int64_t>(va_arg(args, ptrdiff_t))
                    : longs > 1 ? va_arg(args, long long)
                    : longs     ? va_arg(args, long)
                                : va_arg(args, int);
        if (shorts == 1) n = static_cast<short>(n);
        if (shorts > 1) n = static_cast<signed char>(n);
        negative = n < 0;
        // Subtracting as unsigned gives the magnitude even of the lowest int64_t, which has no
        // positive counterpart.
        v = negative ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
      } else {
        v = widest      ? static_cast<uint64_t>(va_arg(args, uintmax_t))
            : sized     ? static_cast<uint64_t>(va_arg(args, size_t))
            : longs > 1 ? va_arg(args, unsigned long long)
            : longs     ? va_arg(args, unsigned long)
                        : va_arg(args, unsigned);
        if (shorts == 1) v = static_cast<unsigned short>(v);
        if (shorts > 1) v = static_cast<unsigned char>(v);
      }
      const unsigned base = c == 'x' || c == 'X' ? 16 : c == 'o' ? 8 : 10;
      const char* set = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
      size_t n = 0;
      // Digits come out lowest first, so they are written backwards from the end of the array.
      char* end = digits + sizeof digits;
      do {
        *--end = set[v % base];
        ++n;
        v /= base;
      } while (v);
      if (precise && precision == 0 && n == 1 && *end == '0') {  // "%.0d" of 0 is empty
        n = 0;
        ++end;
      }
      // The bound on n keeps end inside digits.
      while (precise && n < precision && n < sizeof digits - 2) {
        *--end = '0';
        ++n;
      }
      // A precision switches zero padding off: "%05.3d" of 7 gives "  007".
      Field(&sink, negative ? "-" : "", end, n, width, left, zeros && !precise && !left);
    } else {
      // Not one of ours: as it stands, up to here.
      sink.Put(start, static_cast<size_t>(p - start) + (c ? 1 : 0));
      // In a format such as "50%", p now stands on the closing zero, and the loop's ++p would step
      // past it.
      if (!c) break;
    }
    if (!c) break;
  }
  // With size 4, "hello" leaves "hel" and a zero, and 5 is returned.
  if (size > 0) out[sink.count < size ? sink.count : size - 1] = '\0';
  return static_cast<int>(sink.count);
}

}  // namespace viewer
