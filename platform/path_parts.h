// The folder part and the last component of a path, with '\' and '/' both
// separators as everywhere in the layer: written once for the hosts, the
// archive library and the stubs. Header only; no system calls.
#pragma once

#include <string>

#include "platform.h"

namespace plat {

// The folder part of path with its trailing separator; empty when path has
// no folder part.
inline std::string FolderOf(const std::string& path) {
  size_t cut = path.size();
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

// The last component of path (empty when path ends in a separator).
inline std::string BaseName(const std::string& path) {
  return path.substr(FolderOf(path).size());
}

}  // namespace plat
