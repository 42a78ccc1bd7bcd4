// What each backend gives the shared part of the platform layer.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace plat {
namespace backend {

// The backend's own system calls, behind the fault table.
const SysTable& DefaultTable();
// Shows a box when no handler is installed (POSIX: one line on stderr).
int DefaultMessage(const char* text, const char* caption);
// Copies size bytes between two files inside the system, where it can.
enum Copy { kCopied, kFailed, kNotHere };
Copy CopyBetweenFiles(FileHandle in, FileHandle out, uint32_t size, uint32_t* copied);
// Removes, translates and dispatches the calling thread's pending window
// messages (POSIX has none).
void DispatchWindowMessages();

}  // namespace backend

namespace common {

// A profile value as an integer: optional sign, decimal digits, stopping at
// the first other character, saturating; an empty value gives def.
int ParseProfileInt(const std::string& value, int def);
// The length rule: copies s and returns its length when it fits in size,
// else returns the size needed (with the zero) and leaves buf alone.
uint32_t CopyOut(const std::string& s, char* buf, uint32_t size);

}  // namespace common
}  // namespace plat
