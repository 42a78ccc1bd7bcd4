// The process: module file names, temporary folders, thread ids, message
// boxes and message dispatch.
//
// Divisions
//   1. modules   - ModulePath
//   2. temporary - MakeTempFolder
//   3. threads   - ThreadId, UsableProcessors (affinity and the job's CPU rate), RunWorkers
//   4. messages  - the default box and window-message dispatch behind the shared hooks

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

// ---------------------------------------------------------------- 1. modules

uint32_t ModulePath(const void* address, char* buf, uint32_t size) {
  HMODULE module = nullptr;
  if (!address || !buf || size == 0 ||
      !GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &module))
    return 0;
  // A name outside the code page comes in its short form, which opens it.
  return common::Guarded(0u, [&]() -> uint32_t {
    std::string name;
    if (!win32::ModuleFileInCodePage(module, &name)) return 0;
    // A name that does not fit is cut, as the platform cuts it.
    size_t n = name.size() < size ? name.size() : size - 1;
    std::memcpy(buf, name.data(), n);
    buf[n] = '\0';
    return static_cast<uint32_t>(n);
  });
}

// ---------------------------------------------------------------- 2. temporary

namespace {

bool MakeTempFolderIn(char* buf, uint32_t size) {
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n >= sizeof base || !buf) {
    common::KeepError(n == 0 ? static_cast<int>(GetLastError()) : ERROR_INVALID_PARAMETER);
    return false;
  }
  // Names from the process, the clock and a counter; an existing one is
  // skipped, never reused.
  static std::atomic<uint32_t> counter{0};
  uint32_t seed = GetCurrentProcessId() * 2654435761u ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // "plat-" and eight hex digits, made by hand: no printf in the companions.
    char name[16] = "plat-";
    const uint32_t value = seed + 7919u * counter.fetch_add(1);
    for (int i = 0; i < 8; ++i) name[5 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF];
    name[13] = '\0';
    std::string path = std::string(base, n) + name;
    if (path.size() + 1 > size) {
      common::KeepError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      std::memcpy(buf, path.c_str(), path.size() + 1);
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      common::KeepErrno();
      return false;
    }
  }
  common::KeepError(ERROR_ALREADY_EXISTS);
  return false;
}

}  // namespace

bool MakeTempFolder(char* buf, uint32_t size) {
  return common::Guarded(false, [&] { return MakeTempFolderIn(buf, size); });
}

uint32_t TempFolderPath(char* buf, uint32_t size) {
  return common::Guarded(0u, [&]() -> uint32_t {
    char base[MAX_PATH + 1];
    DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n >= sizeof base) {
      common::KeepError(n == 0 ? static_cast<int>(GetLastError()) : ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::string path(base, n);
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return common::CopyOut(path, buf, size);
  });
}

// ---------------------------------------------------------------- 3. threads

uint32_t ThreadId() { return GetCurrentThreadId(); }

uint32_t UsableProcessors() {
  const DWORD saved = GetLastError();  // a service that cannot fail keeps the last error
  int64_t n = Sys().affinity ? Sys().affinity() : -1;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  if (n < 1) n = info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
  // A hard cap on the job's CPU rate, in hundredths of a percent of the machine.
  JOBOBJECT_CPU_RATE_CONTROL_INFORMATION rate = {};
  if (QueryInformationJobObject(nullptr, JobObjectCpuRateControlInformation, &rate, sizeof rate,
                                nullptr) &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_ENABLE) &&
      (rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_HARD_CAP) &&
      !(rate.ControlFlags & JOB_OBJECT_CPU_RATE_CONTROL_WEIGHT_BASED)) {
    int64_t capped = (static_cast<int64_t>(rate.CpuRate) * info.dwNumberOfProcessors + 9999) / 10000;
    if (capped >= 1 && capped < n) n = capped;
  }
  SetLastError(saved);
  return n >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}
uint32_t ProcessId() { return GetCurrentProcessId(); }

namespace {

struct Worker {
  void (*work)(uint32_t index, void* context);
  void* context;
  uint32_t index;
};

DWORD WINAPI RunWorker(void* arg) {
  const Worker* w = static_cast<const Worker*>(arg);
  w->work(w->index, w->context);
  return 0;
}

}  // namespace

// Plain system threads: the workers touch no C runtime state that a thread
// must set up, and nothing here needs a threads library.
uint32_t RunWorkers(uint32_t count, void (*work)(uint32_t index, void* context), void* context) {
  constexpr uint32_t kMost = 64;
  if (count > kMost) count = kMost;
  Worker workers[kMost];
  HANDLE threads[kMost] = {};
  uint32_t ran = 1;
  for (uint32_t i = 1; i < count; ++i) {
    workers[i] = Worker{work, context, i};
    threads[i] = CreateThread(nullptr, 0, RunWorker, &workers[i], 0, nullptr);
    ran += threads[i] ? 1 : 0;
  }
  work(0, context);
  for (uint32_t i = 1; i < count; ++i) {
    if (!threads[i]) continue;
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
  }
  return ran;
}

void YieldThread() { SwitchToThread(); }

// ---------------------------------------------------------------- 4. messages

int backend::DefaultMessage(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
  return 1;  // IDOK: the box has no other button
}

// Every pending message, with no filter and no special case: a quit message
// is removed and dispatched like any other.
void backend::DispatchWindowMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace plat
