// The Windows viewer stubs only (their build adds this file): the few POSIX
// thread calls that the C++ runtime makes in them (the standard mutex; the
// emulated thread storage behind thread_local), on the system's own critical
// sections and thread storage, so that the toolchain's thread library (about
// 32 kB) stays out of every package. A stub starts its threads itself
// (RunWorkers), never through that library.
//
// Thread storage has no end-of-thread call here: the runtime's few hundred
// bytes per worker thread stay until the stub ends.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <cstdint>

namespace {

// What the library's static initialiser puts in a mutex; made at first use.
constexpr intptr_t kNotMade = -1;

CRITICAL_SECTION* Section(intptr_t* mutex) {
  const intptr_t seen = __atomic_load_n(mutex, __ATOMIC_ACQUIRE);
  if (seen != kNotMade && seen != 0) return reinterpret_cast<CRITICAL_SECTION*>(seen);
  auto* made = static_cast<CRITICAL_SECTION*>(HeapAlloc(GetProcessHeap(), 0, sizeof(CRITICAL_SECTION)));
  if (!made) return nullptr;
  InitializeCriticalSection(made);
  intptr_t expected = seen;
  if (__atomic_compare_exchange_n(mutex, &expected, reinterpret_cast<intptr_t>(made), false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return made;
  DeleteCriticalSection(made);  // another thread made it first
  HeapFree(GetProcessHeap(), 0, made);
  return reinterpret_cast<CRITICAL_SECTION*>(expected);
}

}  // namespace

extern "C" {

int pthread_mutex_init(intptr_t* mutex, const void*) {
  *mutex = kNotMade;
  return 0;
}

int pthread_mutex_destroy(intptr_t* mutex) {
  const intptr_t made = *mutex;
  if (made != kNotMade && made != 0) {
    DeleteCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(made));
    HeapFree(GetProcessHeap(), 0, reinterpret_cast<void*>(made));
  }
  *mutex = kNotMade;
  return 0;
}

int pthread_mutex_lock(intptr_t* mutex) {
  CRITICAL_SECTION* section = Section(mutex);
  if (!section) return ENOMEM;
  EnterCriticalSection(section);
  return 0;
}

int pthread_mutex_unlock(intptr_t* mutex) {
  LeaveCriticalSection(reinterpret_cast<CRITICAL_SECTION*>(__atomic_load_n(mutex, __ATOMIC_ACQUIRE)));
  return 0;
}

// 0: not run; 1: running on some thread; 2: done.
int pthread_once(long* once, void (*body)()) {
  long state = 0;
  if (__atomic_compare_exchange_n(once, &state, 1L, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    body();
    __atomic_store_n(once, 2L, __ATOMIC_RELEASE);
    return 0;
  }
  while (__atomic_load_n(once, __ATOMIC_ACQUIRE) != 2) SwitchToThread();
  return 0;
}

int pthread_key_create(unsigned* key, void (*)(void*)) {
  const DWORD index = TlsAlloc();
  if (index == TLS_OUT_OF_INDEXES) return EAGAIN;
  *key = index;
  return 0;
}

// The caller's last error stays as it was.
void* pthread_getspecific(unsigned key) {
  const DWORD saved = GetLastError();
  void* value = TlsGetValue(key);
  SetLastError(saved);
  return value;
}

int pthread_setspecific(unsigned key, const void* value) {
  return TlsSetValue(key, const_cast<void*>(value)) ? 0 : ENOMEM;
}

}  // extern "C"
