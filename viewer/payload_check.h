// Checking the ZIP payload of a long-name package.
#pragma once

#include <cstdint>
#include <string>

namespace viewer {

// Reads the ZIP archive at [offset, offset + size) of file and tests every
// entry's CRC and every entry's name; false with the reason otherwise.
bool CheckPayload(const std::string& file, uint64_t offset, uint64_t size, std::string* error);

}  // namespace viewer
