// Where a package's records end when its stub is a signed Windows program:
// signing appends a certificate table that the PE's security directory
// entry points at, after the records.
#pragma once

#include <cstdint>
#include <string>

#include "platform.h"

namespace viewer {

struct ImageExtent {
  uint64_t recordsEnd = 0;         // the records run up to here
  bool isSigned = false;           // a certificate table follows them
  uint64_t certificateOffset = 0;  // where it starts (8-aligned)
  uint32_t certificateSize = 0;
  uint32_t zeroTail = 0;  // zero bytes (at most 7) just before the table: the signer's padding

  // True when [at, recordsEnd) is only the signer's alignment padding.
  bool IsPadding(uint64_t at) const {
    return isSigned && at <= recordsEnd && recordsEnd - at <= zeroTail;
  }
};

// Reads h (fileSize bytes) as a PE image, if it is one, and fills *out: the
// records end at the certificate table of a signed image, else at the end
// of the file. false with a "damaged package: ..." reason in *error when
// the security directory entry or the table it names is not whole. Leaves
// h at the start of the file.
bool ReadImageExtent(plat::FileHandle h, uint64_t fileSize, ImageExtent* out, std::string* error);

// The same over bytes already in memory (the whole file): for tests and fuzzing.
bool ImageExtentOf(const uint8_t* data, uint64_t size, ImageExtent* out, std::string* error);

}  // namespace viewer
