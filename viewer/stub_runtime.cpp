// The stubs' ends for the C++ runtime's failures, which travel in every
// package. A stub is built without exceptions and catches nothing: an
// allocation that fails, and the standard library's own failures (a string
// asked to outgrow its limit, a position past the end), end it the one way an
// interrupt does: a line "NAME: out of memory", every registered temporary
// removed (a file being extracted, the module's copy), exit status 1. The
// runtime's own operators and helpers would bring its exception support and
// unwinder into every package.
#include "stub_runtime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform.h"
#include "printable.h"

namespace {

// Made before it is needed: nothing can be allocated by then. Empty until
// the program's name is known (zeros: no bytes in the image).
char g_line[300];

[[noreturn]] void OutOfMemory() {
  plat::EndRemovingTemporaries(g_line[0] ? g_line : "viewer: out of memory", 1);
}

void* Allocate(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) OutOfMemory();
  return block;
}

void* AllocateAligned(std::size_t size, std::align_val_t align) {
  std::size_t a = static_cast<std::size_t>(align);
  if (a < sizeof(void*)) a = sizeof(void*);
  // Room for the pointer malloc gave, just below the aligned block.
  if (size > SIZE_MAX - a - sizeof(void*)) OutOfMemory();
  char* raw = static_cast<char*>(Allocate(size + a + sizeof(void*)));
  std::size_t at = reinterpret_cast<std::size_t>(raw + sizeof(void*));
  char* block = raw + sizeof(void*) + (a - at % a) % a;
  std::memcpy(block - sizeof(void*), &raw, sizeof raw);
  return block;
}

void FreeAligned(void* block) {
  if (!block) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(block) - sizeof(void*), sizeof raw);
  std::free(raw);
}

}  // namespace

namespace viewer {

void SetOutOfMemoryName(const std::string& program) {
  const std::string line = plat::Printable(program) + ": out of memory";
  const std::size_t n = line.size() < sizeof g_line - 1 ? line.size() : sizeof g_line - 1;
  std::memcpy(g_line, line.data(), n);
  g_line[n] = '\0';
}

}  // namespace viewer

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }

// The guards of local statics: the runtime's report a recursive start by
// throwing. The first byte says done (the compiler reads it inline), the
// second that a thread is making it; others wait for that one.
extern "C" int __cxa_guard_acquire(int64_t* guard) {
  char* done = reinterpret_cast<char*>(guard);
  for (;;) {
    if (__atomic_load_n(done, __ATOMIC_ACQUIRE)) return 0;
    char idle = 0;
    if (__atomic_compare_exchange_n(done + 1, &idle, char(1), false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      return 1;
    plat::YieldThread();
  }
}

extern "C" void __cxa_guard_release(int64_t* guard) {
  char* done = reinterpret_cast<char*>(guard);
  __atomic_store_n(done, char(1), __ATOMIC_RELEASE);
  __atomic_store_n(done + 1, char(0), __ATOMIC_RELEASE);
}

extern "C" void __cxa_guard_abort(int64_t* guard) {
  __atomic_store_n(reinterpret_cast<char*>(guard) + 1, char(0), __ATOMIC_RELEASE);
}

namespace __gnu_cxx {
// Nothing is thrown, so nothing can end uncaught; the runtime's handler
// would bring its name demangler.
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

namespace std {
// make_shared's block knows its tag by address without type information; the
// runtime's body of this lives beside the shared pointers' exceptions.
bool _Sp_make_shared_tag::_S_eq(const type_info& tag) noexcept { return &tag == &_S_ti(); }

void __throw_bad_alloc() { OutOfMemory(); }
void __throw_bad_array_new_length() { OutOfMemory(); }
void __throw_bad_cast() { OutOfMemory(); }
void __throw_bad_typeid() { OutOfMemory(); }
void __throw_bad_exception() { OutOfMemory(); }
void __throw_logic_error(const char*) { OutOfMemory(); }
void __throw_domain_error(const char*) { OutOfMemory(); }
void __throw_invalid_argument(const char*) { OutOfMemory(); }
void __throw_length_error(const char*) { OutOfMemory(); }
void __throw_out_of_range(const char*) { OutOfMemory(); }
void __throw_out_of_range_fmt(const char*, ...) { OutOfMemory(); }
void __throw_runtime_error(const char*) { OutOfMemory(); }
void __throw_range_error(const char*) { OutOfMemory(); }
void __throw_overflow_error(const char*) { OutOfMemory(); }
void __throw_underflow_error(const char*) { OutOfMemory(); }
void __throw_system_error(int) { OutOfMemory(); }
}  // namespace std
