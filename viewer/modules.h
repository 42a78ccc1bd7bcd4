// The entries of the two support modules a package carries. A stub writes
// the module's record out to a private file, loads it and calls its entry.
// Both read a byte range of a file, so a stub hands over its own package.
#pragma once

#include <cstdint>

extern "C" {

// "unpack.dll": unpacks the ZIP archive stored at [offset, offset + size) of
// file into the folder dest (which exists). Every entry name is checked
// before anything is written. force: overwrite existing files.
// 0 on success; otherwise nonzero with a message in error.
typedef int (*UnpackArchiveFn)(const char* file, uint64_t offset, uint64_t size, const char* dest,
                               int force, char* error, uint32_t errorSize);

// "lzexpand.dlx": writes the bytes [offset, offset + size) of file to the
// new file dest (an existing one only with force). 0 on success; otherwise
// nonzero with a message in error.
typedef int (*ExpandRecordFn)(const char* file, uint64_t offset, uint64_t size, const char* dest,
                              int force, char* error, uint32_t errorSize);
}

namespace viewer {
constexpr const char kUnpackEntry[] = "UnpackArchive";
constexpr const char kExpandEntry[] = "ExpandRecord";
constexpr const char kUnpackName[] = "unpack.dll";
constexpr const char kExpandName[] = "lzexpand.dlx";
}  // namespace viewer
