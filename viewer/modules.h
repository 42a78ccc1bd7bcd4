// The entries of the two support modules a package carries. A stub writes
// the module's record out to a private file, loads it and calls its entry.
// Both read a byte range of a file, so a stub hands over its own package.
// The stub and the module come from one build (a package carries both), so
// these types only have to agree within one build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

namespace pack {
class ZipReader;
}  // namespace pack
namespace viewer {
class Target;
struct PlanItem;
}  // namespace viewer

extern "C" {

// What an extraction tells its caller while it runs; every member may be null.
struct ExtractCalls {
  // One line for the user: a name extracted under another name, an entry
  // left out.
  void (*notice)(const char* line, void* context);
  // Bytes written so far of the total the archive declares.
  void (*progress)(uint64_t done, uint64_t total, void* context);
  void* context;
  // The file at path (full) is about to be made (done 3: then 0 once it is
  // made, or 2 when it could not be), is being written (done 0), is whole
  // (done 1) or gone again (done 2): an interrupt in between may remove it.
  // Called on any thread, which need not be the caller's: done 3 and the 0 or
  // 2 right after it on several at once, the others one at a time.
  void (*writing)(const char* path, int done, void* context) = nullptr;
};

// What an extraction wrote.
struct ExtractTotals {
  uint64_t files;
  uint64_t folders;
  uint64_t bytes;
  uint64_t renamed;  // names extracted with '_' for characters the file system cannot hold
  uint64_t damaged;  // files whose data was damaged: left out, each named in a notice
  // 1 when the archive's end was missing (the package was cut off): the
  // entries that arrived whole were read from their local headers.
  uint64_t recovered;
};

// "unpack.dll", entry UnpackArchiveEx: unpacks the ZIP archive stored at
// [offset, offset + size) of file into the folder dest (which exists), never
// outside it. Every name is checked, the declared sizes are checked against
// the free space, and existing files are looked for (refused unless force)
// before anything is written. An entry whose data turns out damaged while it
// is written is removed again, named in a notice ("damaged: NAME: why") and
// counted in totals->damaged; the others are still extracted, and the call
// then fails. An archive whose end is missing (a range past the end of the
// file, no end record) gives the entries that arrived whole, read from their
// local headers (totals->recovered), and the call then fails. calls and
// totals may be null. 0 on success; otherwise nonzero
// with a message in error (totals still tell what was written).
typedef int (*UnpackArchiveFn)(const char* file, uint64_t offset, uint64_t size, const char* dest,
                               int force, const ExtractCalls* calls, ExtractTotals* totals,
                               char* error, uint32_t errorSize);
// Entry UnpackArchive: the same without calls and totals.
typedef int (*UnpackArchivePlainFn)(const char* file, uint64_t offset, uint64_t size,
                                    const char* dest, int force, char* error, uint32_t errorSize);

// "unpack.dll", entry CheckEntries: reads the data of the entries indices[0,
// count) of the ZIP archive at [offset, offset + size) of file, opened as a
// listing opens it (its central directory, or its local headers when its end
// is missing), and checks each (sizes, method, CRC); damaged(k, why, context)
// for each one found damaged, k its place in indices. 0 when the archive was
// read (damaged entries or not); otherwise nonzero with a message in error.
// The stubs carry no inflate: their check of a long-name package runs here.
typedef void (*EntryDamageFn)(uint64_t at, const char* why, void* context);
typedef int (*CheckEntriesFn)(const char* file, uint64_t offset, uint64_t size, const uint64_t* indices,
                              uint64_t count, EntryDamageFn damaged, void* context, char* error,
                              uint32_t errorSize);

// "lzexpand.dlx", entry ExpandRecordIn: writes the bytes [offset, offset +
// size) of file to the new file rel (relative, '/' separators) below the
// folder dest, never outside it, making its folders; an existing file or
// link is replaced (never written through) only with force. 0 on success;
// otherwise nonzero with a message in error.
typedef int (*ExpandRecordFn)(const char* file, uint64_t offset, uint64_t size, const char* dest,
                              const char* rel, int force, char* error, uint32_t errorSize);
// Entry ExpandRecord: the same with dest the file's full path (its folder exists).
typedef int (*ExpandRecordPlainFn)(const char* file, uint64_t offset, uint64_t size,
                                   const char* dest, int force, char* error, uint32_t errorSize);
}

// The platform services the support modules take from the program that loads them,
// so that it carries no platform layer of its own: each is the loader's
// plat:: function of that name.
#define TRALVO_MODULE_SERVICES(X)                                                                  \
  X(Alloc) X(Free) X(IsSeparator) X(OpenRead) X(ReadBytesAt) X(WriteBytes) X(FileSize) X(CloseFile) \
  X(DeletePath) X(MovePath) X(MarkExecutable) X(FreeSpace) X(FullPath) X(OpenFolder)               \
  X(OpenSubFolder) X(CreateFileIn) X(AttributesIn) X(SetModTimeIn) X(CloseFolder) X(LastError)     \
  X(SetLastError) X(ErrorText) X(IsNotFoundError) X(UsableProcessors) X(RunWorkers) X(YieldThread)    \
  X(ReadBytes) X(Seek) X(CreateAlways) X(CreateNew) X(PathAttributes)

extern "C" {
// What a loader hands a support module (entry AttachServices) before it
// calls any other entry. A module refuses a table of another layout (size,
// version): a stub and a module of different builds never run together.
struct ModuleServices {
  uint32_t size;     // sizeof(ModuleServices) in the loader's build
  uint32_t version;  // kServicesVersion of the loader's build
  // Ends the process as an interrupt does (every registered temporary
  // removed), with the line "PROGRAM: out of memory": an allocation inside
  // the module that fails, on any thread. Never returns.
  void (*outOfMemory)();
#define TRALVO_SERVICE_MEMBER(name) decltype(&plat::name) name;
  TRALVO_MODULE_SERVICES(TRALVO_SERVICE_MEMBER)
#undef TRALVO_SERVICE_MEMBER
  // The loader's allocator, for every block the module's containers hold:
  // the loader's calls below grow and free them too. Null when it fails.
  void* (*newBlock)(size_t size);
  void (*deleteBlock)(void* block);
  // The loader's own name check, room check and writer below the target
  // (plan.h, target.h), run on the module's objects: one of each in a
  // package. Each keeps the contract of the function it is named after;
  // targetEnd closes what a Target holds and leaves it as if new.
  bool (*planNames)(std::vector<viewer::PlanItem>* items, std::vector<std::string>* notices,
                    std::string* error);
  bool (*checkRoom)(const std::vector<viewer::PlanItem>& items, viewer::Target* target, bool force,
                    std::string* error);
  uint64_t (*plannedBytes)(const std::vector<viewer::PlanItem>& items);
  void (*tell)(const std::vector<std::string>& notices, const ExtractCalls* calls);
  void (*restoreFolderTimes)(const std::vector<viewer::PlanItem>& items, viewer::Target* target);
  void (*targetEnd)(viewer::Target* target);
  bool (*targetOpen)(viewer::Target* target, const std::string& dir, std::string* error);
  void (*targetShare)(viewer::Target* target, const viewer::Target& other);
  bool (*targetMakeFolder)(viewer::Target* target, const std::string& rel, std::string* error);
  plat::FileHandle (*targetCreateFile)(viewer::Target* target, const std::string& rel, bool force,
                                       std::string* error);
  plat::FileHandle (*targetCreateBeside)(viewer::Target* target, const std::string& rel, std::string* tmpRel,
                                         std::string* error);
  bool (*targetReplace)(viewer::Target* target, const std::string& tmpRel, const std::string& rel,
                        std::string* error);
  void (*targetRemoveFile)(viewer::Target* target, const std::string& rel);
  bool (*targetSetModTime)(viewer::Target* target, const std::string& rel, int64_t unixSeconds);
  // The loader's reader of an archive's directory (or its local headers when
  // its end is missing); the module reads the entries' data itself. zipEnd
  // closes what a reader holds and leaves it as if new.
  bool (*zipOpen)(pack::ZipReader* zip, const char* path, uint64_t offset, uint64_t length, std::string* error);
  void (*zipEnd)(pack::ZipReader* zip);
  // The caller's callbacks, called through the loader so that nothing they
  // throw crosses the module's frames: context is the caller's ExtractCalls
  // (damaged: fn is the caller's EntryDamageFn, context its context).
  void (*notice)(const char* line, void* context);
  void (*progress)(uint64_t done, uint64_t total, void* context);
  void (*writing)(const char* path, int done, void* context);
  void (*damaged)(EntryDamageFn fn, uint64_t at, const char* why, void* context);
};

// Both modules, entry AttachServices: takes the loader's services (kept
// until the module is unloaded). 0 when the table fits this module;
// otherwise nonzero with a message in error, and every other entry then
// fails with that message.
typedef int (*AttachServicesFn)(const ModuleServices* services, char* error, uint32_t errorSize);
}

namespace viewer {
// Changes whenever ModuleServices or an entry's meaning changes.
constexpr uint32_t kServicesVersion = 5;
constexpr const char kAttachEntry[] = "AttachServices";
constexpr const char kUnpackEntry[] = "UnpackArchiveEx";
constexpr const char kCheckEntry[] = "CheckEntries";
constexpr const char kExpandEntry[] = "ExpandRecordIn";
constexpr const char kUnpackName[] = "unpack.dll";
constexpr const char kExpandName[] = "lzexpand.dlx";
}  // namespace viewer
