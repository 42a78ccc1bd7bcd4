// Shared pieces of the Win32 backend: the length rule and time conversion.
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

// A FILETIME (100 ns ticks since 1601) as whole seconds since 1970, rounded down.
int64_t UnixFromFileTime(const FILETIME& ft);
// Seconds since 1970 as a FILETIME; false when out of its range.
bool FileTimeFromUnix(int64_t unixSeconds, FILETIME* ft);

}  // namespace win32
}  // namespace plat
