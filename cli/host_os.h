// The little mailpack needs from its own system beyond the platform layer:
// its terminal, its environment and its text conventions. Two bodies,
// host_os_posix.cpp and host_os_win32.cpp; CMake picks one.
#pragma once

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

}  // namespace mailpack
