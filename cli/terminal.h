// The little mailpack needs to know about its terminal. Two bodies,
// terminal_posix.cpp and terminal_win32.cpp; CMake picks one.
#pragma once

namespace mailpack {

// True when standard error is a terminal (the progress bar is drawn only there).
bool StderrIsTerminal();
// The width of standard error's terminal in columns; 80 when it cannot be had
// (always on Win32).
int StderrColumns();

}  // namespace mailpack
