// The package format and its writer.
//
// A package is the viewer stub's image, the 16-byte PackageMarker, the
// command-line record (u16 length, characters), then records to the end of
// the file. All integers little-endian, nothing aligned:
//   file record:      u32 size, u32 kind, u16 nameLength, name, content
//   directory record: u32 0, u16 nameLength (>= 2), name ending in '\'
#pragma once

#include <cstdint>

#include "platform.h"

// Size of the copy buffer; messages are dispatched before every full block.
constexpr uint32_t kCopyBlock = 32768;
// Record kinds.
constexpr uint32_t kKindPlain = 0;
constexpr uint32_t kKindArchive = 1;  // the ZIP payload of a long-name package
// The marker as the library holds it: " Marovex Viewer" and its zero.
extern const char PackageMarker[16];

// Writes the marker's 16 bytes (0xFF at 0, 8 and 15); 1 on success.
int WritePackageMarker(plat::FileHandle out);
// Writes the command-line record: u16 length, then the characters; 1 on success.
int WriteCommandLine(plat::FileHandle out, const char* cmdLine);
// Writes a u32 / u16 little-endian; 1 on success.
int WriteU32(plat::FileHandle out, uint32_t value);
int WriteU16(plat::FileHandle out, uint16_t value);
// Writes n bytes; 1 on success.
int WriteAll(plat::FileHandle out, const void* bytes, uint32_t n);

// Files that are never taken as records: the package being written and the
// file at DestDir, by identity (whatever names lead to them).
struct SkipFiles {
  plat::FileId ids[2];
  int count;
};
// 1 when id is one of skip's or one the build registered as its own
// (plat::IsExcludedSource); 0 when skip is null.
int IsSkipped(const SkipFiles* skip, const plat::FileId* id);

// The name a record of path carries, into a kPathSize buffer: with absolute
// set the base name and extension; otherwise the short form of path without
// SrcDir's length of leading characters.
void StoredName(const char* path, int absolute, char* name);
// Appends src to out: as the stub image and marker while out is empty, else
// as a file record of kind. With absolute 0, src is relative to SrcDir.
// The record holds exactly the size measured at open. 1 when all of it went
// in; 0 otherwise, with the "Could not open file" box when the source cannot
// be opened, is 4 GiB or more, or comes up short (a failed write shows none;
// the last error says why).
int AppendFile(plat::FileHandle out, const char* src, int absolute, uint32_t kind);
// AppendFile with the full source path and its stored name already made.
// A source that IsSkipped for skip (may be null) is left out: 1, nothing
// written.
int AppendNamedFile(plat::FileHandle out, const char* full, const char* name, uint32_t kind,
                    const SkipFiles* skip);
