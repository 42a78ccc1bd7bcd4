// Path values for the library: made absolute, checked against the library's
// 260-byte buffers, and resolved against a configuration file's folder.
#pragma once

#include <cstddef>
#include <string>

#include "path_parts.h"

namespace mailpack {

// The library reads every value into a 260-byte buffer, and adds a
// separator to SrcDir.
constexpr size_t kMaxValue = 259;
constexpr size_t kMaxFolder = kMaxValue - 1;

// The absolute form of path against the current folder; false when the
// platform cannot give one.
bool Absolute(const std::string& path, std::string* out);
// Makes the value of option what (e.g. "--src") absolute and checks that it
// fits limit characters; false with a one-line reason in *error.
bool PrepareValue(const char* what, const std::string& given, size_t limit, std::string* out,
                  std::string* error);
// True when path does not depend on the current folder: it starts with a
// separator or a drive ("C:"), on every host, as the library's path rules read it.
bool IsAbsolutePath(const std::string& path);
// The folder part and the last component of a path (the platform's rules).
using plat::BaseName;
using plat::FolderOf;
// folder (with or without a trailing separator) and name joined by '/'.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace mailpack
