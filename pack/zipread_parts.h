// What the two halves of the ZIP reader share (zipread.cpp: the directory
// and the names; zipentries.cpp: the entries' data). Internal to the reader.
#pragma once

#include <cstddef>
#include <string>

#include "platform.h"
#include "zipformat.h"
#include "zipread.h"

namespace pack {
namespace zipparts {

constexpr size_t kChunk = 256 * 1024;

// A block from plat::Alloc, released when it goes.
struct Block {
  explicit Block(size_t size) : data(static_cast<unsigned char*>(plat::Alloc(size))) {}
  ~Block() { plat::Free(data); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  unsigned char* data;
};

inline std::string Named(const ZipEntry& e, const std::string& why) { return "entry '" + e.name + "': " + why; }

// The Zip64 field's data, when extra has one.
inline bool FindZip64(const std::string& extra, const unsigned char** data, size_t* len) {
  bool found = false;
  zipfmt::ForEachExtraField(extra, [&](uint16_t id, const unsigned char* field, size_t n) {
    if (id != zipfmt::kExtraZip64) return true;
    *data = field;
    *len = n;
    found = true;
    return false;
  });
  return found;
}

}  // namespace zipparts
}  // namespace pack
