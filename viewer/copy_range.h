// Copying a byte range of one file into another.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace viewer {

// Copies [offset, offset + size) of from into the new file to (an existing
// one is replaced only with force). A failed copy leaves no file at to.
bool CopyRange(const std::string& from, uint64_t offset, uint64_t size, const std::string& to,
               bool force, std::string* error);
// Copies [offset, offset + size) of from to the open file out; false with
// the reason (the system's) in *error.
bool CopyRangeTo(const std::string& from, uint64_t offset, uint64_t size, plat::FileHandle out,
                 std::string* error);

// Writes [offset, offset + size) of from to the new file rel below the
// folder dest, never outside it (see Target::CreateFile); a failed write
// leaves no file. The body of "lzexpand.dlx".
bool ExpandInto(const std::string& from, uint64_t offset, uint64_t size, const std::string& dest,
                const std::string& rel, bool force, std::string* error);
// Copies why into a C caller's buffer (cut to fit); returns 1, a module's failure.
int ReturnError(const std::string& why, char* error, uint32_t errorSize);

}  // namespace viewer
