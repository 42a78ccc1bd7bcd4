// Copying a byte range of one file into a new file.
#pragma once

#include <cstdint>
#include <string>

namespace viewer {

// Copies [offset, offset + size) of from into the new file to (an existing
// one is replaced only with force). A failed copy leaves no file at to.
bool CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to,
               bool force, std::string* error);

}  // namespace viewer
