// Shared pieces of the Win32 backend: the length rule, UTF-16 conversion,
// opening by a wide name and time conversion.
// windows.h is included here and nowhere outside platform/win32/.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "common/backend.h"

namespace plat {
namespace win32 {

// The length rule (shared with the other backend).
inline uint32_t CopyOut(const std::string& s, char* buf, uint32_t size) {
  return common::CopyOut(s, buf, size);
}

// text (in code page cp: CP_ACP or CP_UTF8) as UTF-16; false, with the
// reason kept, when it is not valid there.
bool Widen(const char* text, UINT cp, std::wstring* out);
// UTF-16 text in code page cp; *lossy (may be null) is set when a character
// had no form there and was replaced.
bool Narrow(const wchar_t* text, UINT cp, std::string* out, bool* lossy);
// Opens a file by its UTF-16 name as the table's open does for kind
// (sharing, disposition, no devices); INVALID_HANDLE_VALUE with the reason
// kept on failure.
HANDLE OpenWide(const wchar_t* path, int kind);
// What an entry with its own attributes own at path is: a reparse point
// keeps its bit with the bits of what it points at (only the bit when that
// is not there), as both backends report links.
uint32_t ResolveLinkAttributes(const std::wstring& path, DWORD own);

// The short form of the existing path, in the active code page; false
// when there is none the code page holds.
bool ShortFormInCodePage(const std::wstring& path, std::string* out);
// The file name of module (nullptr: the program) in the active code page,
// or in its short form when the code page cannot hold it (else with '?'
// where it could not); false with the reason kept.
bool ModuleFileInCodePage(HMODULE module, std::string* out);

// A FILETIME (100 ns ticks since 1601) as whole seconds since 1970, rounded down.
int64_t UnixFromFileTime(const FILETIME& ft);
// Seconds since 1970 as a FILETIME; false when out of its range.
bool FileTimeFromUnix(int64_t unixSeconds, FILETIME* ft);

// The full wide name (\\?\ form, no separator at the end) of an anchored
// folder; nullptr for an invalid handle.
const std::wstring* FolderPath(FolderHandle h);

}  // namespace win32
}  // namespace plat
