// The archive library: makes and reads standard ZIP archives.
//
// Two C entries with plain names, the only ones the library calls:
//   GetZipDllVersion  the version a request must carry
//   ZipDllExec        runs one archive job described by a request block
//
// The request is a zero-filled block of words. On 32-bit builds a word is 32
// bits, so the byte offset of a field is 4 x its index; on 64-bit hosts every
// word is pointer-sized and keeps its index. Fields not listed are ignored.
//
// What a job makes of its sources:
// - Entries never share a name. Two folders of one name are one entry; the
//   same file named twice is taken once; any other file whose entry name is
//   taken gets the first free name "stem (n).ext", n = 2, 3, ... in request
//   order (a/photo.jpg and b/photo.jpg become photo.jpg and photo (2).jpg).
//   Names that differ only in case are distinct entries.
// - Names are stored in UTF-8 with the UTF-8 flag (bit 11); names in the
//   active code page are converted, trees are listed and files opened
//   through the platform's UTF-8 calls. A POSIX name that is not UTF-8 goes
//   in as its bytes, unflagged.
// - Only regular files and folders are taken: devices, FIFOs, sockets and
//   links to nothing are skipped. A name that no path can name (POSIX: one
//   holding '\') in a real folder of a tree, or in the folder of a "*.*"
//   pattern that is recursed, fails the job (kErrUnnamable) rather than be
//   left out in silence. Every real folder goes in under its own
//   path; a folder link into the tree being gathered is skipped, one out of
//   it is followed once per real folder. The archive, its temporary, its
//   lock and every file the process registered as its own
//   (plat::ExcludeFromSources) are never entries, whatever name leads to
//   them (they are told apart by file identity).
// - ':' is part of a name ("a:b.txt" is stored as it is); only "X:" before
//   a separator is a drive, left out of the entry's name.
// - An entry holds exactly the size its file had when it was opened; a file
//   that delivers fewer bytes fails the job with kErrRead.
// - Entries are compressed by workers (TRALVO_JOBS of them when that holds a
//   number from 1 to 256, else one per hardware thread) that start and end
//   within ZipDllExec; the archive's bytes do not depend on their number.
//   The progress callback runs on the caller's thread.
// - Adding to an archive (kAdd) holds the lock file "<archive>.lock" from
//   before the old archive is read until the new one is in place, so that
//   concurrent updates follow each other and all land in it.
// - A failed job keeps the system's reason for its failure as the calling
//   thread's plat::LastError(); it shows no message.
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

// Progress callback, on the caller's thread: called with the count of entries
// done, before the first entry and after each, and again with the count
// unchanged after each 1 MiB piece of a large entry, so that a long entry
// neither freezes a host's display nor keeps it from cancelling. A nonzero
// return cancels the job. The archive's bytes are written on the caller's
// thread, in order, as the workers finish them (plat::WriteBytes, so
// plat::BytesWritten() grows with the archive); the workers read ahead of
// the writer by at most 4 MiB per worker and 8 MiB more. A job writes the
// archive's size, plus once more the local header of each entry over 1 MiB
// (rewritten when its sizes are known).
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
  kErrUnnamable = 11,  // a folder walked whole holds an entry no path names
                       // (POSIX: a name holding '\'), which would be lost
};

}  // namespace pack
