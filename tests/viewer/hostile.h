// Hand-made ZIP archives and packages for the viewer's tests: each field
// can be set to what a hostile or damaged file would hold.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "package/package_test_util.h"

namespace hostile {

inline std::string U16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
inline std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v)) + U16(static_cast<uint16_t>(v >> 16)); }
inline std::string U64(uint64_t v) { return U32(static_cast<uint32_t>(v)) + U32(static_cast<uint32_t>(v >> 32)); }

inline uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                                     static_cast<uInt>(bytes.size())));
}

// Raw deflate of bytes.
inline std::string Deflate(const std::string& bytes) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

struct Entry {
  std::string name;
  std::string data;        // as stored (already deflated for method 8)
  uint16_t method = 0;
  uint32_t crc = 0;        // of the uncompressed bytes
  uint32_t size = 0;       // declared uncompressed size
  uint16_t dosTime = 0;
  uint16_t dosDate = 0x21;  // 1 Jan 1980
  bool sharesPrevious = false;  // points at the previous entry's local header
  uint16_t madeBy = 20;         // host in the high byte (3: Unix)
  uint32_t external = 0;        // external attributes (a Unix mode in the high half)
  uint64_t size64 = 0;          // when set: the declared size, through a Zip64 field
  uint16_t flags = 0;           // general purpose bits (0x800: the name is UTF-8)
};

inline Entry Stored(const std::string& name, const std::string& bytes) {
  Entry e;
  e.name = name;
  e.data = bytes;
  e.crc = Crc(bytes);
  e.size = static_cast<uint32_t>(bytes.size());
  return e;
}
inline Entry Deflated(const std::string& name, const std::string& bytes) {
  Entry e = Stored(name, bytes);
  e.data = Deflate(bytes);
  e.method = 8;
  return e;
}

// A ZIP archive of entries: each local header and its data, then the
// central directory and the end record.
inline std::string Zip(const std::vector<Entry>& entries) {
  std::string local, central;
  uint32_t previous = 0;
  for (const Entry& e : entries) {
    const uint32_t csize = static_cast<uint32_t>(e.data.size());
    const std::string zip64 = e.size64 ? U16(1) + U16(8) + U64(e.size64) : "";
    const std::string fields = U16(20) + U16(e.flags) + U16(e.method) + U16(e.dosTime) + U16(e.dosDate) +
                               U32(e.crc) + U32(csize) + U32(e.size64 ? 0xFFFFFFFFu : e.size) +
                               U16(static_cast<uint16_t>(e.name.size()));
    const std::string common = fields + U16(0);
    uint32_t offset = static_cast<uint32_t>(local.size());
    if (e.sharesPrevious) {
      offset = previous;
    } else {
      local += "PK\x03\x04" + common + e.name + e.data;
    }
    previous = offset;
    central += "PK\x01\x02" + U16(e.madeBy) + fields + U16(static_cast<uint16_t>(zip64.size())) + U16(0) +
               U16(0) + U16(0) + U32(e.external) + U32(offset) + e.name + zip64;
  }
  const uint16_t count = static_cast<uint16_t>(entries.size());
  return local + central + "PK\x05\x06" + U16(0) + U16(0) + U16(count) + U16(count) +
         U32(static_cast<uint32_t>(central.size())) + U32(static_cast<uint32_t>(local.size())) + U16(0);
}

// Package records.
inline std::string FileRecord(const std::string& name, const std::string& content, uint32_t kind = 0) {
  return U32(static_cast<uint32_t>(content.size())) + U32(kind) + U16(static_cast<uint16_t>(name.size())) +
         name + content;
}
inline std::string FolderRecord(const std::string& name) {
  return U32(0) + U16(static_cast<uint16_t>(name.size())) + name;
}
// The marker and a command-line record after a stub image.
inline std::string Head(const std::string& stub, const std::string& cmdLine = "") {
  return stub + testing_support::MarkerBytes() + U16(static_cast<uint16_t>(cmdLine.size())) + cmdLine;
}

}  // namespace hostile
