// Names in a package or its ZIP payload, checked before anything is written.
#pragma once

#include <string>

namespace viewer {

// The relative path that name (separators '\' or '/', a trailing one for a
// folder) stands for, with '/' separators and no trailing one; false (and
// why) when it is empty, absolute, carries a drive or a ':' or a control
// character, or has an empty, '.' or '..' component.
bool SafeRelativePath(const std::string& name, std::string* path, std::string* why);

}  // namespace viewer
