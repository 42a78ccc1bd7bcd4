// The archive library: makes and reads standard ZIP archives.
//
// Two C entries with plain names, the only ones the library calls:
//   GetZipDllVersion  the version a request must carry
//   ZipDllExec        runs one archive job described by a request block
//
// The request is a zero-filled block of words. On 32-bit builds a word is 32
// bits, so the byte offset of a field is 4 x its index; on 64-bit hosts every
// word is pointer-sized and keeps its index. Fields not listed are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

// The calling convention of the entries (set by the build; empty on POSIX).
#ifndef PACK_CALL
#define PACK_CALL
#endif

extern "C" {

// One word of the request block.
typedef uintptr_t PackWord;

// Progress callback: called with the count of entries done, before the first
// entry and after each. A nonzero return cancels the job.
typedef int(PACK_CALL* PackProgress)(uint32_t entriesDone);

// The version that word kPackVersion of a request must equal (100).
uint32_t PACK_CALL GetZipDllVersion(void);

// Runs the job that request describes; 0 on success, else a PackError.
uint32_t PACK_CALL ZipDllExec(PackWord* request);

}  // extern "C"

namespace pack {

// Word indices of the request block.
enum Word : size_t {
  kPackVersion = 2,  // must equal GetZipDllVersion(), else kErrVersion
  kProgress = 3,     // PackProgress, may be 0
  kLevel = 15,       // deflate level 0..9 (0: store)
  kOptions = 18,     // the host's option bits; bit 0: store every entry
  kRecurse = 19,     // 1: recurse into matched folders, paths relative to the
                     // name's folder; 0: each file under its base name alone
  kAdd = 20,         // 1: add to an existing archive (same name replaced,
                     // ASCII case ignored), else create it; 0: always create
                     // afresh. Either way a file at the path that is not a
                     // ZIP archive is refused, and the path changes only when
                     // the new archive is complete.
  kNameCount = 30,   // number of names, at least 1
  kArchive = 31,     // const char*: the archive's path
  kAttrMask = 32,    // entries a wildcard takes: bit 0 normal, 1 hidden, 2 system
  kFirstName = 33,   // const char* name i at kFirstName + i: a file, a folder
                     // or a wildcard pattern, relative or absolute
};

// Option bits at kOptions.
enum : uint32_t { kOptionStore = 0x1 };

// Attribute bits at kAttrMask.
enum : uint32_t { kTakeNormal = 0x1, kTakeHidden = 0x2, kTakeSystem = 0x4 };

// Size of a request for n names, in words.
constexpr size_t RequestWords(size_t n) { return kFirstName + n; }

// Results of ZipDllExec.
enum PackError : uint32_t {
  kOk = 0,
  kErrVersion = 1,     // version word differs from GetZipDllVersion()
  kErrRequest = 2,     // malformed request: no names, no archive path, level > 9
  kErrNotFound = 3,    // a name matched nothing
  kErrCreate = 4,      // the archive (or its temporary) could not be created
  kErrNotZip = 5,      // an existing file at the archive path is not a ZIP archive
  kErrCancelled = 6,   // the progress callback returned nonzero
  kErrRead = 7,        // a source could not be read
  kErrWrite = 8,       // writing the archive failed
  kErrMemory = 9,      // an allocation failed
  kErrTooLarge = 10,   // a limit of the format or of a buffer was exceeded
};

}  // namespace pack
