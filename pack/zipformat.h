// The ZIP format's on-disk records (PKWARE APPNOTE): signatures, sizes,
// field offsets, little-endian helpers and the DOS date and time.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "bytes.h"

namespace pack {
namespace zipfmt {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kLocator64Sig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;

constexpr size_t kLocalSize = 30;      // fixed part of a local header
constexpr size_t kCentralSize = 46;    // fixed part of a central record
constexpr size_t kEndSize = 22;        // end of central directory, without comment
constexpr size_t kEnd64Size = 56;      // Zip64 end record, without extensible data
constexpr size_t kLocator64Size = 20;  // Zip64 end locator
constexpr size_t kMaxComment = 0xFFFF;

constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTime = 0x5455;  // extended timestamp ("UT")

constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;

constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;

constexpr uint16_t kVersionPlain = 20;  // deflate, folders
constexpr uint16_t kVersionZip64 = 45;
constexpr uint16_t kMadeBy = 63;        // MS-DOS attributes, format 6.3 (UTF-8 flag)

constexpr uint32_t kMax32 = 0xFFFFFFFFu;  // this value in a 32-bit field means "see Zip64"
constexpr uint16_t kMax16 = 0xFFFF;

constexpr uint32_t kDosReadOnly = 0x01;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kDosArchive = 0x20;
// The made-by host (high byte of the made-by version) of an entry whose
// external attributes carry a Unix mode in their high half.
constexpr uint16_t kHostUnix = 3;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixExecute = 0111;

// Little-endian fields, through the platform's one set of loads and stores
// (bytes.h) under the names the ZIP code reads best.
inline uint16_t Get16(const unsigned char* p) { return plat::Load16(p); }
inline uint32_t Get32(const unsigned char* p) { return plat::Load32(p); }
inline uint64_t Get64(const unsigned char* p) { return plat::Load64(p); }
inline void Put16(unsigned char* p, uint16_t v) { plat::Store16(p, v); }
inline void Put32(unsigned char* p, uint32_t v) { plat::Store32(p, v); }
inline void Put64(unsigned char* p, uint64_t v) { plat::Store64(p, v); }
// Appends v to a string, little-endian.
using plat::Append16;
using plat::Append32;
using plat::Append64;

// Reads the system's time zone for the DosDateTime calls that follow: once
// per job, so that no entry looks at the zone's file again.
void ReadTimeZone();
// Local time of unixSeconds as DOS date (high 16 bits) and time (low 16),
// clamped to 1980..2107. Thread-safe.
uint32_t DosDateTime(int64_t unixSeconds);
// Seconds since 1970 UTC of a DOS date and time read as local time.
int64_t UnixFromDos(uint16_t date, uint16_t time);

// Calls each(id, data, length) for the fields of an extra block in order,
// until each returns false or a field would run past the block's end (a
// malformed tail is never read).
template <typename F>
void ForEachExtraField(const std::string& extra, F each) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(extra.data());
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    uint16_t id = Get16(p + at);
    size_t len = Get16(p + at + 2);
    if (at + 4 + len > extra.size()) return;
    if (!each(id, p + at + 4, len)) return;
    at += 4 + len;
  }
}

// extra without its fields of the given id (a malformed tail is dropped).
std::string WithoutExtra(const std::string& extra, uint16_t id);
// True when name has a byte above 0x7F and is valid UTF-8 throughout.
bool IsNonAsciiUtf8(const std::string& name);
// True when name is valid UTF-8 throughout (plain ASCII is).
bool IsUtf8(const std::string& name);

}  // namespace zipfmt
}  // namespace pack
