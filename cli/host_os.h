// What mailpack needs of its own system: the platform's terminal, console
// and listing services, and how mailpack shows paths and the summary.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace mailpack {

using plat::IgnoreInterrupts;
using plat::NamesAreBytes;
using plat::SetEnvironment;
using plat::StderrColumns;
using plat::StderrIsTerminal;
using plat::TextLineEnd;

// The arrow of the summary line: "→" where the terminal takes UTF-8, else "->".
const char* SummaryArrow();
// path in this system's own form, as mailpack shows it: the library joins
// with '\\', which POSIX shows as '/'; Win32 shows '/' as '\\'.
std::string NativePath(std::string path);
// The names in folder that the platform's listings leave out because they
// hold '\\' (POSIX names may; Win32 names cannot: always empty), in byte
// order; empty when folder cannot be listed.
std::vector<std::string> NamesWithBackslash(const std::string& folder);
// True when path, as written, names an entry whose own name holds '\\'
// (POSIX names may), which the library would read as a separator.
bool NamedWithBackslash(const std::string& path);
// What path names when it is neither a regular file nor a folder, as a
// sender reads it: "a FIFO", "a socket", "a character device", "a block
// device", "a symbolic link"; empty for a regular file, a folder or nothing.
// Win32: "a link" or "a device" where the platform says so, else empty.
std::string SpecialFileKind(const std::string& path);

}  // namespace mailpack
