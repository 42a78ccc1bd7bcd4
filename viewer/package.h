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
  uint64_t size = 0;        // as the header declares it
  uint64_t arrived = 0;     // of those, the bytes the file holds (less only when it is cut off)
  bool Whole() const { return arrived == size; }
};

struct Package {
  std::string path;
  uint64_t fileSize = 0;
  uint64_t markerOffset = 0;
  ImageExtent image;  // where the records end; the signature, if any
  std::string cmdLine;
  std::vector<Record> records;
  // The file ends before its last record does: the mail may have cut it.
  // The last record is then one whose content did not all arrive, or none
  // when the file ends inside a record's header.
  bool incomplete = false;
  // The whole package's size, when the file ends in its ZIP payload (the
  // last record by the format); 0 when it is not known.
  uint64_t expectedSize = 0;
};

// The 16 marker bytes, assembled at run time so that no program holds them.
std::string MarkerBytes();
// Reads the package behind the stub image in file: the first marker found
// by a forward scan, the command-line record, then every record to the end
// of the file (of a signed stub: to its certificate table). A file that
// ends inside a record is read as incomplete (see Package), not refused.
// false with a message naming the offset when it is damaged.
bool ReadPackage(const std::string& file, Package* out, std::string* error);

}  // namespace viewer
