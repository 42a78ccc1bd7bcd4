// How mailpack speaks: one line per message on standard error.
#pragma once

#include <cstdint>
#include <string>

#include "printable.h"

namespace mailpack {

// Prints "mailpack: text" on standard error.
void Report(const std::string& text);
// Prints "mailpack: warning: text" on standard error.
void Warn(const std::string& text);
// The system's text for code ("No such file or directory"); for 0, a
// neutral text.
std::string Reason(int code);
// The reason the last failed platform call left.
std::string LastReason();
// bytes in decimal units with one decimal: "512 B", "1.5 kB", "154.2 MB".
std::string FormatSize(uint64_t bytes);
// A name fit for one line: the escape every program of the tree shares.
using plat::Printable;
// A path as mailpack shows it: Printable, in the platform's own form
// (POSIX: '/' where the library joined with '\\').
std::string ShownPath(const std::string& path);

}  // namespace mailpack

namespace mailpack {

// The line (without "mailpack: ") for one of the library's message boxes,
// with code the last error when it was shown: a source that could not be
// opened is named with the reason ("/x/a.png: No such file or directory";
// without a system error, too large for a record or cut short while it was
// read); any other box is "caption: text". Empty for a box that names one of
// the build's own scratch files (ZIPnnnnn.*): the caller says what failed.
std::string BoxLine(const char* text, const char* caption, int code);
// path with each short (8.3) alias component put back to the name of the
// entry it stands for; a component that matches none is kept as it is.
std::string LongForm(const std::string& path);
// True when path's last component is a build's scratch name: "ZIP", five
// digits, and nothing or an extension.
bool IsScratchName(const std::string& path);

}  // namespace mailpack
