// Temporaries on Win32: a fixed table of the files a build made for itself,
// and a console control handler that removes them. Writers share deletion,
// so a file still open in another thread goes when the process ends. Each
// is listed in the owner record (common/owners.cpp), removed after them.
//
// Divisions
//   1. the table   - common/temporary_table.h, holding full paths
//   2. entries     - RegisterTemporary, UnregisterTemporary, RemoveTemporaries
//   3. interrupts  - RemoveTemporariesOnInterrupt
//   4. made new    - CreateNewTemporary, RegisterTemporaryBeingMade, TemporaryMade
//   5. raw calls   - the owner records' file calls, around the fault table

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "common/backend.h"
#include "common/temporary_table.h"
#include "common/share.h"
#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

// ---------------------------------------------------------------- 1. the table

constexpr DWORD kPathSize = 1024;

common::TemporaryTable<kPathSize> g_table;

// The full form of path into full (kPathSize bytes): the current directory
// may change later. False with the reason kept.
bool FullForm(const char* path, char* full) {
  DWORD n = GetFullPathNameA(path, kPathSize, full, nullptr);
  if (n == 0 || n >= kPathSize) {
    common::KeepError(n == 0 ? static_cast<int>(GetLastError()) : ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

int Claim(const char* full, int state) { return g_table.Claim(full, state, ERROR_TOO_MANY_OPEN_FILES); }

}  // namespace

// ---------------------------------------------------------------- 2. entries

int RegisterTemporary(const char* path) {
  if (const common::Share* share = common::Remote()) return share->registerTemporary(path);
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  char full[kPathSize];
  return FullForm(path, full) ? Claim(full, common::kLive) : -1;
}

void UnregisterTemporary(int slot) {
  if (const common::Share* share = common::Remote()) return share->unregisterTemporary(slot);
  g_table.Unregister(slot);
}

// Only deletions and atomic loads: this runs on the control handler's thread
// while the build's threads may be anywhere.
void RemoveTemporaries() {
  if (const common::Share* share = common::Remote()) return share->removeTemporaries();
  DWORD saved = GetLastError();
  // A file being made on another thread is waited for, a little: made, it
  // is removed below; not made, its slot is free again.
  // Files first, then the folders they were in, now empty.
  g_table.RemoveAll([] { Sleep(1); },
                    [](const char* path) {
                      if (DeleteFileA(path)) return false;
                      DWORD attr = GetFileAttributesA(path);
                      return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
                    },
                    [](const char* path) { RemoveDirectoryA(path); });
  // Open here with deletion shared: it goes as the process ends.
  if (const char* record = common::OwnerRecordForSignal()) DeleteFileA(record);
  ::SetLastError(saved);
}

// ---------------------------------------------------------------- 3. interrupts

namespace {

// The note an interrupt writes: two buffers, the live one named by an
// atomic index, so that the handler never reads one half written.
struct Note {
  char text[2][1025];
  size_t length[2];
};
Note g_note;
std::atomic<int> g_noteLive{-1};

std::atomic<int> g_exitCode{1};
std::atomic<bool> g_lineOpen{false};

// What an interrupt does, with its line (and the line end after it) or none.
[[noreturn]] void End(const char* line, size_t length, const char* after, int exitCode) {
  g_table.End();
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD put = 0;
  if (g_lineOpen.load()) WriteFile(err, "\r\n", 2, &put, nullptr);
  if (line) {
    WriteFile(err, line, static_cast<DWORD>(length), &put, nullptr);
    WriteFile(err, after, static_cast<DWORD>(std::strlen(after)), &put, nullptr);
  }
  RemoveTemporaries();
  // At once, as _exit does: the other threads may hold the heap's lock, so
  // nothing that runs exit handlers is safe here.
  for (;;) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
}

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
    return FALSE;
  const int live = g_noteLive.load();
  if (live < 0) End(nullptr, 0, "", g_exitCode.load());
  End(g_note.text[live], g_note.length[live], "", g_exitCode.load());
}

}  // namespace

void EndRemovingTemporaries(const char* line, int exitCode) {
  End(line ? line : "", line ? std::strlen(line) : 0, "\r\n", exitCode);
}

void SetErrorLineOpen(bool open) {
  if (const common::Share* share = common::Remote()) return share->setErrorLineOpen(open);
  g_lineOpen.store(open);
}

void SetInterruptNote(const char* line) {
  if (!line || !*line) {
    g_noteLive.store(-1);
    return;
  }
  const int next = g_noteLive.load() == 0 ? 1 : 0;
  size_t n = std::strlen(line);
  if (n > sizeof g_note.text[next] - 3) n = sizeof g_note.text[next] - 3;
  std::memcpy(g_note.text[next], line, n);
  std::memcpy(g_note.text[next] + n, "\r\n", 2);
  g_note.length[next] = n + 2;
  g_noteLive.store(next);
}

bool RemoveTemporariesOnInterrupt(int exitCode) {
  if (const common::Share* share = common::Remote()) return share->removeTemporariesOnInterrupt(exitCode);
  g_exitCode.store(exitCode);
  if (SetConsoleCtrlHandler(OnControl, TRUE)) return true;
  common::KeepErrno();
  return false;
}

// ---------------------------------------------------------------- 4. made new

// The control handler runs on a thread of its own: while the slot waits for
// its file, the handler waits for this thread (see RemoveTemporaries), so the
// file is either removed with the others or never made.
FileHandle CreateNewTemporary(const char* path, int* slot) {
  if (const common::Share* share = common::Remote()) return share->createNewTemporary(path, slot);
  if (slot) *slot = -1;
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return kInvalidFile;
  }
  char full[kPathSize];
  if (!FullForm(path, full)) return kInvalidFile;
  const int at = Claim(full, common::kCreating);
  FileHandle made = Sys().open(full, kOpenCreateNew);
  if (made == kInvalidFile) common::KeepErrno();
  if (at >= 0 && made == kInvalidFile) g_table.Release(at);
  if (at >= 0 && made != kInvalidFile) g_table.SetLive(at);
  if (slot && made != kInvalidFile) *slot = at;
  return made;
}

// As CreateNewTemporary, with the caller making the file: the control
// handler waits for it.
int RegisterTemporaryBeingMade(const char* path) {
  if (common::Remote()) return RegisterTemporary(path);  // the share's table: no wait there
  if (!path || !*path) {
    common::KeepError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  char full[kPathSize];
  const int at = FullForm(path, full) ? Claim(full, common::kCreating) : -1;
  // The process is ending: this file is never made, and the handler ends it.
  while (at >= 0 && g_table.Ending()) Sleep(1);
  return at;
}

void TemporaryMade(int slot, bool made) {
  if (common::Remote()) {
    if (!made) UnregisterTemporary(slot);
    return;
  }
  if (slot < 0 || slot >= common::TemporaryTable<kPathSize>::kSlots) return;
  if (made)
    g_table.SetLive(slot);
  else
    g_table.Release(slot);
}

}  // namespace plat

// ---------------------------------------------------------------- 5. raw calls for the owner records

namespace plat {
namespace backend {

namespace {

// The byte LockFile takes (win32/identity.cpp), so a record's lock and an
// archive's lock are the same kind.
OVERLAPPED FarByte() {
  OVERLAPPED at = {};
  at.Offset = 0xFFFFFFF0u;
  at.OffsetHigh = 0x7FFFFFFFu;
  return at;
}

std::string Variable(const char* name) {
  char buf[kPathSize];
  DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
  return n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
}

FileHandle Open(const char* path, DWORD disposition) {
  HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidFile;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return kInvalidFile;
  }
  return reinterpret_cast<FileHandle>(h);
}

HANDLE AsWin(FileHandle h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

std::string OwnersFolder() {
  std::string base = Variable("LOCALAPPDATA");
  if (base.empty()) base = Variable("TEMP");
  if (base.empty()) return "";
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  std::string folder = base + "tralvo32-owners";
  if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return "";
  DWORD attr = GetFileAttributesA(folder.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_DIRECTORY) ||
      (attr & FILE_ATTRIBUTE_REPARSE_POINT))
    return "";
  return folder + "\\";
}

FileHandle RawCreate(const char* path) { return Open(path, CREATE_NEW); }

FileHandle RawOpen(const char* path) { return Open(path, OPEN_EXISTING); }

bool RawTryLock(FileHandle h) {
  OVERLAPPED at = FarByte();
  return LockFileEx(AsWin(h), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0;
}

bool RawWrite(FileHandle h, const char* data, size_t size) {
  while (size > 0) {
    DWORD put = 0;
    DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    if (!WriteFile(AsWin(h), data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

std::string RawRead(FileHandle h, size_t most) {
  std::string text;
  char buf[65536];
  while (text.size() < most) {
    DWORD got = 0;
    if (!ReadFile(AsWin(h), buf, sizeof buf, &got, nullptr) || got == 0) break;
    text.append(buf, got);
  }
  return text;
}

bool RawSize(FileHandle h, uint64_t* size) {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(AsWin(h), &n)) return false;
  *size = static_cast<uint64_t>(n.QuadPart);
  return true;
}

void RawClose(FileHandle h) { CloseHandle(AsWin(h)); }

bool RawRemove(const char* path) { return DeleteFileA(path) != 0; }

bool RawIsFile(const char* path) {
  DWORD attr = GetFileAttributesA(path);
  return attr != INVALID_FILE_ATTRIBUTES &&
         !(attr & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

std::vector<std::string> RawList(const char* folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((std::string(folder) + "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::strcmp(d.cFileName, ".") != 0 && std::strcmp(d.cFileName, "..") != 0)
      names.emplace_back(d.cFileName);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return names;
}

}  // namespace backend
}  // namespace plat
