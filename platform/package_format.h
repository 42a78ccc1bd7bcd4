// The package format, written once for the library's writer, the viewer's
// reader and mailpack. Header only; no system calls.
//
// A package is the viewer stub's image, the 16-byte marker, the
// command-line record (u16 length, characters), then records to the end of
// the file. All integers little-endian, nothing aligned:
//   file record:      u32 size, u32 kind, u16 nameLength, name, content
//   directory record: u32 0, u16 nameLength (>= 2), name ending in '\'
#pragma once

#include <cstddef>
#include <cstdint>

// The marker's text with its zero, as the library holds it (a macro so that
// the library's own 16-byte array can be initialised from it).
#define PACKAGE_MARKER_TEXT " Marovex Viewer"

namespace package_format {

// The marker is its text with these bytes set to kMarkerFlag:
// 0xFF, "Marovex", 0xFF, "Viewer", 0xFF.
constexpr uint32_t kMarkerSize = 16;
constexpr char kMarkerText[] = PACKAGE_MARKER_TEXT;
constexpr uint32_t kMarkerFlagAt[] = {0, 8, 15};
constexpr unsigned char kMarkerFlag = 0xFF;
static_assert(sizeof kMarkerText == kMarkerSize, "the marker's text and its zero are 16 bytes");

// The command-line record: a u16 length, then at most kMaxCmdLine characters.
constexpr uint32_t kCmdLengthSize = 2;
constexpr uint32_t kMaxCmdLine = 259;

// A file record's header, in front of its name and content.
constexpr uint32_t kFileSizeAt = 0;        // u32
constexpr uint32_t kFileKindAt = 4;        // u32
constexpr uint32_t kFileNameLengthAt = 8;  // u16
constexpr uint32_t kFileHeaderSize = 10;
// A directory record's header (its first u32 is 0), in front of its name.
constexpr uint32_t kFolderNameLengthAt = 4;  // u16
constexpr uint32_t kFolderHeaderSize = 6;
constexpr uint32_t kMinFolderName = 2;  // a folder's name ends in '\'
// Names of either record.
constexpr uint32_t kMaxNameLength = 259;
// A file record's size field has 32 bits.
constexpr uint64_t kMaxRecordSize = 0xFFFFFFFFull;

// File record kinds.
constexpr uint32_t kKindPlain = 0;
constexpr uint32_t kKindArchive = 1;  // the ZIP payload of a long-name package
constexpr uint32_t kMaxKind = kKindArchive;

// Puts the marker's bytes into out[kMarkerSize] at run time. The text is read
// through volatile so that no optimiser folds the finished 16 bytes into a
// program's image: a stub or host holding them would be taken for a package
// by every scan for the marker.
inline void BuildMarker(char* out) {
  const volatile char* text = kMarkerText;
  for (uint32_t i = 0; i < kMarkerSize; ++i) out[i] = text[i];
  for (uint32_t at : kMarkerFlagAt) out[at] = static_cast<char>(kMarkerFlag);
}

}  // namespace package_format
