// The package writer. The format itself (marker, records, sizes) is
// described once, in package_format.h.
#pragma once

#include <cstdint>

#include "package_format.h"
#include "platform.h"

// Size of the copy buffer; messages are dispatched before every full block.
constexpr uint32_t kCopyBlock = 32768;
// Record kinds.
constexpr uint32_t kKindPlain = package_format::kKindPlain;
constexpr uint32_t kKindArchive = package_format::kKindArchive;
// The marker as the library holds it: " Marovex Viewer" and its zero.
extern const char PackageMarker[package_format::kMarkerSize];

// Writes the marker's 16 bytes (its text with 0xFF at 0, 8 and 15); 1 on
// success.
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
// AppendNamedFile with the source open already (in, which it closes, of
// size bytes as its open measured), full being the path its messages name.
// copyBuffer (kCopyBlock bytes, may be null for one of its own) is the
// caller's, for a walk of many files.
int AppendOpenedFile(plat::FileHandle out, plat::FileHandle in, uint64_t size, const char* full,
                     const char* name, uint32_t kind, const SkipFiles* skip, uint8_t* copyBuffer);
