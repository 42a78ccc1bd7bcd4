// Names in a package or its ZIP payload, checked before anything is written.
// The check itself is pack's (pack::EntryPath): one rule for every reader.
#pragma once

#include <string>

namespace viewer {

// The relative path (with '/' separators, no trailing one) that a stored
// name stands for on this platform, as pack::EntryPath gives it; false with
// "unsafe name 'NAME': why" in *why when it is refused. *renamed (may be
// null) tells whether a character the file system cannot hold became '_'.
bool SafeRelativePath(const std::string& name, std::string* path, std::string* why,
                      bool* renamed = nullptr);

}  // namespace viewer
