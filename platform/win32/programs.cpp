// Programs and modules: the running program's path, loading a module, and
// handing a document to the desktop's opener.
//
// Divisions
//   1. program  - ProgramPath
//   2. modules  - LoadModule, ModuleEntry, ModuleEntryOrdinal,
//                 UnloadModule
//   3. desktop  - OpenWithDesktop

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform.h"
#include "win32/internal.h"

#include <shellapi.h>  // after windows.h

namespace plat {

// ---------------------------------------------------------------- 1. program

uint32_t ProgramPath(char* buf, uint32_t size) {
  // A name outside the code page comes in its short form, which opens it.
  return common::Guarded(0u, [&]() -> uint32_t {
    std::string name;
    return win32::ModuleFileInCodePage(nullptr, &name) ? win32::CopyOut(name, buf, size) : 0;
  });
}

// ---------------------------------------------------------------- 2. modules

namespace {

void LoadErrorText(DWORD code, char* error, uint32_t errorSize) {
  if (!error || errorSize == 0) return;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, error, errorSize, nullptr);
  if (n == 0) {
    std::snprintf(error, errorSize, "cannot load (error %lu)", static_cast<unsigned long>(code));
    return;
  }
  while (n > 0 && (error[n - 1] == '\r' || error[n - 1] == '\n' || error[n - 1] == ' '))
    error[--n] = '\0';
}

}  // namespace

ModuleHandle LoadModule(const char* path, char* error, uint32_t errorSize) {
  if (!path || !*path) {
    LoadErrorText(ERROR_INVALID_PARAMETER, error, errorSize);
    return nullptr;
  }
  // A full name, so that the modules it needs are looked for beside it
  // first, as they are on POSIX; no search of the system's folders for it.
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(path, sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) {
    LoadErrorText(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE, error, errorSize);
    return nullptr;
  }
  // No "missing module" dialog: the caller reports the failure itself.
  DWORD oldMode = 0;
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &oldMode);
  HMODULE module = LoadLibraryExA(full, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD code = GetLastError();
  SetThreadErrorMode(oldMode, nullptr);
  if (!module) {
    LoadErrorText(code, error, errorSize);
    common::KeepError(static_cast<int>(code));
  }
  return module;
}

void* ModuleEntry(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void* ModuleEntryOrdinal(ModuleHandle module, uint16_t ordinal) {
  if (!module || ordinal == 0) return nullptr;
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(module), MAKEINTRESOURCEA(ordinal)));
}

void UnloadModule(ModuleHandle module) {
  if (module) FreeLibrary(static_cast<HMODULE>(module));
}

// ---------------------------------------------------------------- 3. desktop

bool OpenWithDesktop(const char* path) {
  if (!path || !*path) return false;
  // The document goes to its registered application; no command line is built.
  HINSTANCE result = ShellExecuteA(nullptr, "open", path, nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<intptr_t>(result) > 32;
}

}  // namespace plat
