// The library's two exported functions. Each takes the path of a
// configuration file (null or empty: "Tibrel.ini" beside the library) and
// returns 1 for success, 0 for failure.
#pragma once

// The calling convention of the exports (set by the build; empty on POSIX).
#ifndef TRALVO_CALL
#define TRALVO_CALL
#endif

// Short-name package, put into the ZIP archive at DestDir. 0 when nothing is configured.
int TRALVO_CALL MakeEXE(char* iniPath);
// Long-name package at DestDir with a ZIP payload; option goes to the archive
// step unchanged, reserved is unused. 1 when nothing is configured.
int TRALVO_CALL MakeEXE32(char* iniPath, int option, int reserved);
