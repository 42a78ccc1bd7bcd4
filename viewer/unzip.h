// Extracting a ZIP archive (a long-name package's payload) into a folder:
// the body of "unpack.dll", callable in the stub's own process as well.
#pragma once

#include <cstdint>
#include <string>

#include "modules.h"

namespace viewer {

// Extracts the ZIP archive at [offset, offset + size) of file into the
// existing folder dest, as UnpackArchiveFn promises. calls and totals may be null.
bool UnpackZip(const char* file, uint64_t offset, uint64_t size, const std::string& dest, bool force,
               const ExtractCalls* calls, ExtractTotals* totals, std::string* error);

}  // namespace viewer
