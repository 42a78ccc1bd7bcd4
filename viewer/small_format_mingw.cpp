// Windows stubs only: the two entries of the C runtime's printf family that
// the stubs reach, on the small formatter. The toolchain's own formatter
// brings its floating-point conversion along (about 25 kB), which no stub
// message uses.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "small_format.h"

extern "C" {

int __mingw_vsnprintf(char* out, size_t size, const char* format, va_list args) {
  return viewer::SmallFormat(out, size, format, args);
}

// One write, so that a line from one thread is never cut by another's.
int __mingw_vfprintf(FILE* stream, const char* format, va_list args) {
  char small[1024];
  va_list again;
  va_copy(again, args);
  const int n = viewer::SmallFormat(small, sizeof small, format, args);
  const char* text = small;
  char* large = nullptr;
  if (n >= static_cast<int>(sizeof small)) {
    large = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (large) viewer::SmallFormat(large, static_cast<size_t>(n) + 1, format, again);
    text = large;
  }
  va_end(again);
  if (!text) return -1;
  const size_t put = std::fwrite(text, 1, static_cast<size_t>(n), stream);
  std::free(large);
  return put == static_cast<size_t>(n) ? n : -1;
}

}  // extern "C"
