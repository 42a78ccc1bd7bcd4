// The companions' ends for the C++ runtime's failures, which travel in every
// package. An exception nobody catches (none is thrown on purpose; the
// standard library may) aborts at once: the runtime's own handler prints the
// exception's type first and so pulls its whole name demangler in.
//
// The standard library's own failures (a string asked to outgrow its limit,
// a position past the end, a lock the system refused) are thrown as
// std::bad_alloc. The companions only ever catch everything at their C
// entries, where every failure reads "out of memory" alike, so nothing they
// do changes; but the runtime's helpers would bring every exception class
// and, on Windows, a second string implementation (about 50 kB) with them.
#include <cstdlib>
#include <new>
#include <string>
#include <system_error>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_alloc(); }
void __throw_bad_cast() { throw std::bad_alloc(); }
void __throw_bad_typeid() { throw std::bad_alloc(); }
void __throw_bad_exception() { throw std::bad_alloc(); }
void __throw_logic_error(const char*) { throw std::bad_alloc(); }
void __throw_domain_error(const char*) { throw std::bad_alloc(); }
void __throw_invalid_argument(const char*) { throw std::bad_alloc(); }
void __throw_length_error(const char*) { throw std::bad_alloc(); }
void __throw_out_of_range(const char*) { throw std::bad_alloc(); }
void __throw_out_of_range_fmt(const char*, ...) { throw std::bad_alloc(); }
void __throw_runtime_error(const char*) { throw std::bad_alloc(); }
void __throw_range_error(const char*) { throw std::bad_alloc(); }
void __throw_overflow_error(const char*) { throw std::bad_alloc(); }
void __throw_underflow_error(const char*) { throw std::bad_alloc(); }
void __throw_system_error(int) { throw std::bad_alloc(); }
}  // namespace std
