// Anchored folders on Win32: a folder is held open (without delete sharing,
// so that nobody renames or removes it meanwhile) with its full wide name;
// each component below it is checked for a reparse point before it is used,
// and opened without following one.
//
// Divisions
//   1. names   - one component, checked, joined to its folder
//   2. folders - OpenFolder, OpenSubFolder, CloseFolder
//   3. entries - CreateFileIn, AttributesIn, RenameIn, RemoveIn, RemoveFolderIn,
//                MoveIn, SetModTimeIn

#include <new>
#include <string>

#include "platform.h"
#include "win32/internal.h"

namespace plat {

namespace {

struct Folder {
  HANDLE handle;
  std::wstring path;  // \\?\ form, no separator at the end
};

Folder* AsFolder(FolderHandle h) { return reinterpret_cast<Folder*>(h); }

using common::Fail;
using common::FailErrno;

// ---------------------------------------------------------------- 1. names

// One component: not empty, no separator, no stream (':'), not "." or "..".
bool IsComponent(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos;
}

// The full name of name (UTF-8) inside parent; false with the reason kept.
bool Join(FolderHandle parent, const char* name, std::wstring* full) {
  std::wstring wide;
  if (parent == kInvalidFolder || !name) return Fail(false, ERROR_INVALID_PARAMETER);
  if (!win32::Widen(name, CP_UTF8, &wide)) return false;
  if (!IsComponent(wide)) return Fail(false, ERROR_INVALID_NAME);
  *full = AsFolder(parent)->path + L"\\" + wide;
  return true;
}

// The long-path form of a full name, so that depth is no limit.
std::wstring LongForm(const std::wstring& full) {
  if (full.compare(0, 4, L"\\\\?\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// ERROR_DIRECTORY_NOT_SUPPORTED, which not every SDK names.
constexpr DWORD kDirectoryNotSupported = 336;

constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Holds the folder at full; flags add FILE_FLAG_OPEN_REPARSE_POINT for a
// component, so that a reparse point is opened as itself and then refused.
FolderHandle Hold(const std::wstring& full, DWORD flags) {
  HANDLE h = CreateFileW(full.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kShareNoDelete,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailErrno(kInvalidFolder);
  BY_HANDLE_FILE_INFORMATION info;
  DWORD refusal = 0;
  if (!GetFileInformationByHandle(h, &info))
    refusal = GetLastError();
  else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    refusal = ERROR_CANT_ACCESS_FILE;
  else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    refusal = ERROR_DIRECTORY;
  Folder* folder = refusal ? nullptr : new (std::nothrow) Folder;
  if (!folder) {
    CloseHandle(h);
    return Fail(kInvalidFolder, refusal ? refusal : ERROR_NOT_ENOUGH_MEMORY);
  }
  folder->handle = h;
  folder->path = full;
  return reinterpret_cast<FolderHandle>(folder);
}

}  // namespace

// ---------------------------------------------------------------- 2. folders

FolderHandle OpenFolder(const char* path) {
  if (!path || !*path) return Fail(kInvalidFolder, ERROR_INVALID_PARAMETER);
  return common::Guarded(kInvalidFolder, [&] {
    std::wstring wide;
    if (!win32::Widen(path, CP_ACP, &wide)) return kInvalidFolder;
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return FailErrno(kInvalidFolder);
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (n == 0 || n >= full.size()) return FailErrno(kInvalidFolder);
    full.resize(n);
    while (full.size() > 3 && (full.back() == L'\\' || full.back() == L'/')) full.pop_back();
    // A root keeps its separator; it is the one place where it is part of the name.
    std::wstring longForm = LongForm(full);
    FolderHandle h = Hold(longForm, 0);
    if (h != kInvalidFolder && longForm.back() == L'\\') AsFolder(h)->path.pop_back();
    return h;
  });
}

FolderHandle OpenSubFolder(FolderHandle parent, const char* name, bool create) {
  return common::Guarded(kInvalidFolder, [&] {
    std::wstring full;
    if (!Join(parent, name, &full)) return kInvalidFolder;
    DWORD attr = GetFileAttributesW(full.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES && create) {
      DWORD why = GetLastError();
      if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)
        return Fail(kInvalidFolder, why);
      // Made by someone else meanwhile is fine: Hold checks what is there.
      if (!CreateDirectoryW(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return FailErrno(kInvalidFolder);
    }
    return Hold(full, FILE_FLAG_OPEN_REPARSE_POINT);
  });
}

const std::wstring* win32::FolderPath(FolderHandle h) {
  return h == kInvalidFolder ? nullptr : &AsFolder(h)->path;
}

void CloseFolder(FolderHandle h) {
  if (h == kInvalidFolder) return;
  CloseHandle(AsFolder(h)->handle);
  delete AsFolder(h);
}

// ---------------------------------------------------------------- 3. entries

namespace {

HANDLE CreateNewWide(const std::wstring& full) {
  return CreateFileW(full.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes a file or a link at full (a link to a folder is a folder entry of
// its own), never a real folder.
bool RemoveEntry(const std::wstring& full) {
  DWORD attr = GetFileAttributesW(full.c_str());
  if (attr == INVALID_FILE_ATTRIBUTES) return true;  // gone meanwhile
  bool link = (attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !link) return Fail(false, kDirectoryNotSupported);
  if (attr & FILE_ATTRIBUTE_DIRECTORY) return RemoveDirectoryW(full.c_str()) || FailErrno(false);
  if (attr & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
  return DeleteFileW(full.c_str()) || FailErrno(false);
}

}  // namespace

FileHandle CreateFileIn(FolderHandle parent, const char* name, bool replace) {
  return common::Guarded(kInvalidFile, [&] {
    std::wstring full;
    if (!Join(parent, name, &full)) return kInvalidFile;
    // CREATE_NEW never opens what is there, a link included. A few rounds, in
    // case another process puts something back in between.
    for (int round = 0; round < 4; ++round) {
      HANDLE h = CreateNewWide(full);
      if (h != INVALID_HANDLE_VALUE) return reinterpret_cast<FileHandle>(h);
      DWORD why = GetLastError();
      if ((why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) || !replace)
        return Fail(kInvalidFile, why);
      if (!RemoveEntry(full)) return kInvalidFile;
    }
    return Fail(kInvalidFile, ERROR_FILE_EXISTS);
  });
}

FileHandle OpenReadIn(FolderHandle parent, const char* name) {
  return common::Guarded(kInvalidFile, [&] {
    std::wstring full;
    if (!Join(parent, name, &full)) return kInvalidFile;
    // The entry itself, never what a reparse point names; a folder does not
    // open without backup semantics.
    HANDLE h = CreateFileW(full.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailErrno(kInvalidFile);
    BY_HANDLE_FILE_INFORMATION info;
    const bool known = GetFileInformationByHandle(h, &info) != 0;
    const DWORD why = !known ? GetLastError() : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ACCESS_DENIED
                      : ERROR_CANT_ACCESS_FILE;
    if (!known || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
      CloseHandle(h);
      return Fail(kInvalidFile, why);
    }
    return reinterpret_cast<FileHandle>(h);
  });
}

uint32_t AttributesIn(FolderHandle parent, const char* name) {
  return common::Guarded(kNoAttributes, [&]() -> uint32_t {
    std::wstring full;
    if (!Join(parent, name, &full)) return kNoAttributes;
    DWORD attr = GetFileAttributesW(full.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return FailErrno(kNoAttributes);
    return win32::ResolveLinkAttributes(full, attr);
  });
}

bool RenameIn(FolderHandle folder, const char* from, const char* to) {
  return common::Guarded(false, [&] {
    std::wstring source, dest;
    if (!Join(folder, from, &source) || !Join(folder, to, &dest)) return false;
    // A rename replaces a reparse point itself, never what it names; a
    // folder there is never replaced.
    DWORD attr = GetFileAttributesW(dest.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) &&
        !(attr & FILE_ATTRIBUTE_REPARSE_POINT))
      return Fail(false, kDirectoryNotSupported);
    // A read-only file is replaced as a file made with replace is (and
    // stays read-only when the rename fails).
    const bool readOnly = attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesW(dest.c_str(), attr & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if (MoveFileExW(source.c_str(), dest.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    common::KeepErrno();
    if (readOnly) SetFileAttributesW(dest.c_str(), attr);
    return false;
  });
}

bool RemoveIn(FolderHandle folder, const char* name) {
  return common::Guarded(false, [&] {
    std::wstring full;
    if (!Join(folder, name, &full)) return false;
    if (GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return FailErrno(false);
    return RemoveEntry(full);
  });
}

bool RemoveFolderIn(FolderHandle folder, const char* name) {
  return common::Guarded(false, [&] {
    std::wstring full;
    if (!Join(folder, name, &full)) return false;
    DWORD attr = GetFileAttributesW(full.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return FailErrno(false);
    if (!(attr & FILE_ATTRIBUTE_DIRECTORY) || (attr & FILE_ATTRIBUTE_REPARSE_POINT))
      return Fail(false, ERROR_DIRECTORY);
    return RemoveDirectoryW(full.c_str()) != 0 || FailErrno(false);
  });
}

bool MoveIn(FolderHandle from, const char* name, FolderHandle to) {
  return common::Guarded(false, [&] {
    std::wstring source, dest;
    if (!Join(from, name, &source) || !Join(to, name, &dest)) return false;
    // Without MOVEFILE_REPLACE_EXISTING, anything at dest makes it fail.
    return MoveFileExW(source.c_str(), dest.c_str(), 0) != 0 || FailErrno(false);
  });
}

bool SetModTimeIn(FolderHandle parent, const char* name, int64_t unixSeconds) {
  return common::Guarded(false, [&] {
    std::wstring full;
    FILETIME ft;
    if (!Join(parent, name, &full)) return false;
    if (!win32::FileTimeFromUnix(unixSeconds, &ft)) return Fail(false, ERROR_INVALID_PARAMETER);
    HANDLE h = CreateFileW(full.c_str(), FILE_WRITE_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FailErrno(false);
    bool ok = SetFileTime(h, nullptr, nullptr, &ft) != 0;
    if (!ok) common::KeepErrno();
    CloseHandle(h);
    return ok;
  });
}

}  // namespace plat
