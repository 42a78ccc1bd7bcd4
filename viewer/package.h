// Reading a package: finding it behind the stub image, and its records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_extent.h"

namespace viewer {

struct Record {
  bool directory = false;
  uint32_t kind = 0;       // 0 plain file, 1 the ZIP payload
  std::string name;        // as stored ('\' separators)
  uint64_t headerOffset = 0;
  uint64_t contentOffset = 0;
  uint64_t size = 0;
};

struct Package {
  std::string path;
  uint64_t fileSize = 0;
  uint64_t markerOffset = 0;
  ImageExtent image;  // where the records end; the signature, if any
  std::string cmdLine;
  std::vector<Record> records;
};

// The 16 marker bytes, assembled at run time so that no program holds them.
std::string MarkerBytes();
// Reads the package behind the stub image in file: the first marker found
// by a forward scan, the command-line record, then every record to the end
// of the file (of a signed stub: to its certificate table). false with a
// message naming the offset when it is damaged.
bool ReadPackage(const std::string& file, Package* out, std::string* error);

}  // namespace viewer
