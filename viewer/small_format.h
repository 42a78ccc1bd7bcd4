// A small printf-style formatter for the Windows stubs (small_format_mingw.cpp
// puts it in place of the C runtime's, which would bring its floating-point
// formatter along). It knows what the stubs' messages use: flags '-' and '0',
// a width and a precision (digits or '*'), lengths hh h l ll z j t, and the
// conversions d i u x X o c s %; any other is written as it stands.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace viewer {

// As vsnprintf: at most size - 1 characters and a zero into out (nothing
// when size is 0); the length of the whole result.
int SmallFormat(char* out, size_t size, const char* format, va_list args);

}  // namespace viewer
