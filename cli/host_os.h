// The little mailpack needs from its own system beyond the platform layer:
// its terminal, its environment and its text conventions. Two bodies,
// host_os_posix.cpp and host_os_win32.cpp; CMake picks one.
#pragma once

#include <string>
#include <vector>

namespace mailpack {

// True when standard error is a terminal (the progress bar is drawn only there).
bool StderrIsTerminal();
// The width of standard error's terminal in columns; 80 when it cannot be had
// (always on Win32).
int StderrColumns();
// Sets the environment variable name to value for this process and the
// libraries it loaded; false when it could not be set.
bool SetEnvironment(const char* name, const char* value);
// The line end of text files on this system ("\n"; Win32: "\r\n").
const char* TextLineEnd();
// The arrow of the summary line: "→" where the terminal speaks UTF-8, else "->".
const char* SummaryArrow();
// path in this system's own form, as mailpack shows it: the library joins
// with '\\', which POSIX shows as '/'; Win32 shows '/' as '\\'.
std::string NativePath(std::string path);
// From here on SIGINT, SIGTERM and SIGHUP no longer end mailpack: the
// package is complete and only the summary is left to print. Win32: nothing
// (the platform's console handler stays; the caller re-arms it to end with
// success).
void IgnoreInterrupts();
// The names in folder that the platform's listings leave out because they
// hold '\\' (POSIX names may; Win32 names cannot: always empty).
std::vector<std::string> NamesWithBackslash(const std::string& folder);
// True when file names are bytes that the package takes as UTF-8 as they
// are (POSIX); Win32 listings give the code page's names, which pack turns
// into UTF-8 itself.
bool NamesAreBytes();
// What path names when it is neither a regular file nor a folder, as a
// sender reads it: "a FIFO", "a socket", "a character device", "a block
// device", "a symbolic link"; empty for a regular file, a folder or nothing.
// Win32: "a device" where the platform says so, else empty.
std::string SpecialFileKind(const std::string& path);

}  // namespace mailpack
