// The platform layer: every operating-system service the library, the archive
// library, the companions and the host use. One contract, two bodies:
// platform/posix/ (our own emulation of the services) and platform/win32/
// (thin calls into the real API). CMake picks the body.
//
// Conventions
// - Paths are 8-bit strings in the active code page. Both '\' and '/' are
//   separators. On POSIX '\' is turned into '/' before any system call, and
//   every path that is opened, listed or made current may contain 8.3 alias
//   components (see ShortPath), matched in any case; they are resolved back
//   to the real names. Every other component is used as spelled: POSIX names
//   are case-sensitive, and a name is never matched to an entry that differs
//   from it in case. A POSIX name that holds '\' cannot be named through this
//   layer: listings leave such entries out, and they get no alias
//   (UnnamableEntry finds them, so that none is lost in silence).
// - Buffer sizes are in bytes and include the terminating zero.
// - Functions returning bool give true on success. Functions returning a
//   length follow the Win32 rule: the length without the zero on success, the
//   size needed (with the zero) when the buffer is too small, 0 on failure.
// - Nothing here throws. Nothing here prints, except the default message box.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// ---------------------------------------------------------------- characters

// True for '\' and '/'.
bool IsSeparator(char c);
// True when c opens a double-byte character in the active code page.
// POSIX: the active code page is single-byte, so always false.
bool IsLeadByte(unsigned char c);

// ---------------------------------------------------------------- memory

// Zero-filled block of size bytes, or nullptr. Goes through the fault table.
void* Alloc(size_t size);
// Releases a block from Alloc; nullptr is ignored.
void Free(void* block);

// ---------------------------------------------------------------- files

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// Opens an existing file for reading, sharing reads; kInvalidFile on failure
// (missing, a folder, no access, or not a regular file: a FIFO, a device or
// the console is refused at once, never waited on).
FileHandle OpenRead(const char* path);
// OpenRead, with the file's size as the open found it into *size: for a
// reader that takes a size at open, one status call fewer than FileSize after.
FileHandle OpenReadSized(const char* path, uint64_t* size);
// Creates a file for writing, truncating one that exists, no sharing
// (create-always, normal attributes); kInvalidFile on failure. Win32: the
// writers share deletion only, so that an interrupt can remove a temporary
// that is still being written.
FileHandle CreateAlways(const char* path);
// Creates a file for writing only if nothing exists at path (create-new).
FileHandle CreateNew(const char* path);
// Opens an existing file for reading and writing, no sharing.
FileHandle OpenReadWrite(const char* path);
// Reads up to size bytes; *got is what was read (0 at the end of the file).
bool ReadBytes(FileHandle h, void* buf, uint32_t size, uint32_t* got);
// Reads up to size bytes at pos, as ReadBytes, on any thread at once: the
// file position is not used (Win32: it is left unspecified).
bool ReadBytesAt(FileHandle h, uint64_t pos, void* buf, uint32_t size, uint32_t* got);
// Writes size bytes; *put is what was written. A short write returns false.
bool WriteBytes(FileHandle h, const void* buf, uint32_t size, uint32_t* put);
// Copies size bytes from in's position to out's, both advancing: the system
// copies between the files itself where it can, else through buf (at least
// size bytes). *copied is what went across (less when in ends early);
// false on a read or write error.
bool CopyBytes(FileHandle in, FileHandle out, void* buf, uint32_t size, uint32_t* copied);
// Gathers the writes to h (open for writing) in a buffer of the layer's, so
// that many small writes and copies reach the system as a few large ones.
// Every call of this layer sees h as if each byte were written at once
// (position, size, BytesWritten); a send that fails fails the call that
// made it, and every later one on h, CloseFile at the latest. false (h
// unbuffered, nothing lost) when no buffer can be had.
bool BufferWrites(FileHandle h);
// The file's full 64-bit size.
bool FileSize(FileHandle h, uint64_t* size);
enum SeekFrom { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };
// Moves the file position; *pos (may be null) receives the new position.
bool Seek(FileHandle h, int64_t move, SeekFrom from, uint64_t* pos);
// Closes h; kInvalidFile is ignored and gives false.
bool CloseFile(FileHandle h);
// Deletes a file (not a folder).
bool DeletePath(const char* path);
// Renames from to to, replacing a file at to.
bool MovePath(const char* from, const char* to);
// The path a write to path reaches: path itself unless it is a link, else
// the end of its chain of links (a relative target taken against its link's
// folder), whether or not that end exists. Length rule; 0 when the chain
// loops or cannot be read. Win32: path itself (a rename replaces a reparse
// point, as it does a file).
uint32_t FinalTarget(const char* path, char* buf, uint32_t size);
// True when a file made elsewhere may be renamed onto path: nothing is there,
// or a regular file the caller can open for writing (POSIX: reading and
// writing). False, keeping the reason, for anything else: a folder, a
// device, a FIFO or a socket is never replaced.
bool MayReplace(const char* path);
// Creates one folder; its parent must exist.
bool CreateFolder(const char* path);
// Removes one empty folder.
bool RemoveFolder(const char* path);

// Owns an open file and closes it when it goes out of scope; moves, never
// copies. Close() closes it now and says whether that worked (a failed close
// of a written file is a failed write).
class OwnedFile {
 public:
  OwnedFile() = default;
  explicit OwnedFile(FileHandle h) : h_(h) {}
  OwnedFile(OwnedFile&& other) noexcept : h_(other.Release()) {}
  OwnedFile& operator=(OwnedFile&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile() { Reset(); }

  FileHandle Get() const { return h_; }
  bool IsOpen() const { return h_ != kInvalidFile; }
  // Gives the handle up without closing it.
  FileHandle Release() {
    FileHandle h = h_;
    h_ = kInvalidFile;
    return h;
  }
  // Closes the file held (if any) and holds h instead.
  void Reset(FileHandle h = kInvalidFile) {
    if (h_ != kInvalidFile) CloseFile(h_);
    h_ = h;
  }
  bool Close() { return CloseFile(Release()); }

 private:
  FileHandle h_ = kInvalidFile;
};

// Attribute bits, as the platform reports them.
enum : uint32_t {
  kAttrReadOnly = 0x01,
  kAttrHidden = 0x02,
  kAttrSystem = 0x04,
  kAttrDirectory = 0x10,
  kAttrArchive = 0x20,
  // Not a regular file or a folder: a FIFO, a socket or a device (POSIX), a
  // device (Win32). Readers of trees skip such entries.
  kAttrDevice = 0x40,
  kAttrNormal = 0x80,
  // The entry is a link (POSIX: a symbolic link; Win32: a reparse point); the
  // other bits describe what it points at (a dangling link has only this bit).
  kAttrReparsePoint = 0x400,
};
constexpr uint32_t kNoAttributes = 0xFFFFFFFFu;

// The attribute bits of path, or kNoAttributes when nothing is there.
uint32_t PathAttributes(const char* path);
// Last modification time of path, in seconds since 1970-01-01 UTC.
bool PathModTime(const char* path, int64_t* unixSeconds);
// Sets the last modification time of path.
bool SetPathModTime(const char* path, int64_t unixSeconds);
// Total bytes written through WriteBytes by this process so far; a host's
// progress display reads it from the pump hook.
uint64_t BytesWritten();

// Identity of a file or folder: two paths or handles name the same object
// when their identities are equal (POSIX: device and inode; Win32: volume
// serial number and file index).
struct FileId {
  uint64_t volume;
  uint64_t index;
};
inline bool operator==(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.index == b.index;
}
inline bool operator!=(const FileId& a, const FileId& b) { return !(a == b); }
// The identity of an open file.
bool FileIdentity(FileHandle h, FileId* id);
// The identity of what path names, following links.
bool PathIdentity(const char* path, FileId* id);

// Waits for an exclusive lock on the open file (POSIX: flock; Win32:
// LockFileEx on one byte far past any data, so that, as with flock, it keeps
// out other lockers and never the holder's own reads and writes). Released by
// UnlockFile or when the handle is closed.
bool LockFile(FileHandle h);
// Takes the same lock only when nobody holds it; false at once otherwise.
bool TryLockFile(FileHandle h);
bool UnlockFile(FileHandle h);

// Free bytes the caller may still write on the volume that holds path (an
// existing file or folder).
bool FreeSpace(const char* path, uint64_t* bytes);

// ---------------------------------------------------------------- anchored folders

// Writing below a folder without ever leaving it: each call takes one
// component, relative to an open folder, and never follows a link there.
// The folder's own path is given as other paths are; the names below it are
// UTF-8 on both backends (Win32 calls the wide API). A name is one component:
// not empty, no separator, not "." or ".." (Win32: no ':' either).
using FolderHandle = intptr_t;
constexpr FolderHandle kInvalidFolder = -1;

// Opens the folder at path (following links: it is the folder the caller chose).
FolderHandle OpenFolder(const char* path);
// Opens the folder name directly inside parent, creating it when create is
// set and nothing is there; fails when name is a link (POSIX) or a reparse
// point (Win32), or anything but a folder.
FolderHandle OpenSubFolder(FolderHandle parent, const char* name, bool create);
// Creates the file name inside parent for writing. Fails when anything is
// there, unless replace is set: then a file or link there (never a folder) is
// removed first and a new file made; a link is never written through.
FileHandle CreateFileIn(FolderHandle parent, const char* name, bool replace);
// The attribute bits of name inside parent, not following a link (a link gives
// kAttrReparsePoint); kNoAttributes when nothing is there.
uint32_t AttributesIn(FolderHandle parent, const char* name);
// Opens the file name inside parent for reading (CloseFile ends it); fails
// when name is a link (POSIX) or a reparse point (Win32), or a folder.
FileHandle OpenReadIn(FolderHandle parent, const char* name);
// Sets the modification time of name inside parent (a file or folder), not
// following a link.
bool SetModTimeIn(FolderHandle parent, const char* name, int64_t unixSeconds);
// Renames from to to, both inside folder, replacing a file or link at to
// (the link itself, never what it points at), never a folder.
bool RenameIn(FolderHandle folder, const char* from, const char* to);
// Removes the file or link name inside folder (never what a link points at,
// never a folder).
bool RemoveIn(FolderHandle folder, const char* name);
// Removes the empty folder name inside folder (not a link to one).
bool RemoveFolderIn(FolderHandle folder, const char* name);
// Moves name inside from to the same name inside to (on one volume); fails,
// touching nothing, when anything is at the name in to already.
bool MoveIn(FolderHandle from, const char* name, FolderHandle to);
// Closes a folder; kInvalidFolder is ignored.
void CloseFolder(FolderHandle h);

// ---------------------------------------------------------------- errors

// Every call of this layer that fails keeps the system's reason as the
// calling thread's last error (errno; Win32: GetLastError), as the real
// platform does. 0 means no error.
int LastError();
void SetLastError(int code);
// The system's text for code ("No such file or directory"), without a line
// end; the text of LastError() when code is -1. Points at thread-local storage
// valid until the next call on this thread.
const char* ErrorText(int code = -1);
// Portable codes for the reasons callers tell apart (POSIX: the errno values).
bool IsNoSpaceError(int code);     // the volume is full (ENOSPC, ERROR_DISK_FULL)
bool IsNotFoundError(int code);    // nothing there (ENOENT, ERROR_FILE/PATH_NOT_FOUND)

// ---------------------------------------------------------------- temporaries

// Files a build creates for itself are registered, so that an interrupt can
// remove every one of them. Registration keeps the full native path (the
// current directory may change later). Returns a slot, or -1 when the table
// (at least 64 slots) is full or the path does not fit.
int RegisterTemporary(const char* path);
// Forgets a slot (the file was removed or became a finished output); -1 is
// ignored.
void UnregisterTemporary(int slot);
// Deletes every registered temporary: files, then registered folders that
// are empty by then; a temporary that CreateNewTemporary is making on another
// thread is waited for (briefly). Async-signal-safe (POSIX: unlink, rmdir and
// nanosleep only).
void RemoveTemporaries();
// Installs handlers for SIGINT, SIGTERM and SIGHUP (Win32: Ctrl-C,
// Ctrl-Break and console close) that remove every registered temporary and
// end the process with exitCode.
bool RemoveTemporariesOnInterrupt(int exitCode);
// Ends the process at once with exitCode as that handler does, for a failure
// nothing can recover from (memory ran out): the open line ended, no file
// begun any more, line (a line end is added) on standard error in place of
// the note, every registered temporary removed. Async-signal-safe.
[[noreturn]] void EndRemovingTemporaries(const char* line, int exitCode);
// While open is set, that handler first ends the line a host left open on
// standard error (a progress bar), so what the shell prints next starts on
// a line of its own. Async-signal-safe to change.
void SetErrorLineOpen(bool open);
// The line (a line end is added; at most 1023 bytes kept) that the interrupt
// handler writes to standard error before it ends the process, replacing the
// last one; nullptr or "" for none. A host updates it as its work goes on.
void SetInterruptNote(const char* line);
// Creates a file for writing only if nothing exists at path (create-new) and
// registers it as a temporary in one step, with interrupts held off between
// the two, so an interrupt never leaves it behind and never removes a file
// someone else made (POSIX: the three signals are blocked on the calling
// thread meanwhile; Win32: the control handler waits for the file). *slot gets
// the slot (-1 when the table is full: the file is still made). kInvalidFile
// on failure.
FileHandle CreateNewTemporary(const char* path, int* slot);
// For a file the caller makes itself (another module, another thread):
// registers path as a temporary about to be made; the caller tries to make it
// at once and then calls TemporaryMade. Meanwhile an interrupt waits for it
// (POSIX: the three signals are blocked on the calling thread), and once an
// interrupt is being handled no file is begun: this call then never returns
// (the handler ends the process). The slot; -1 when the table is full.
int RegisterTemporaryBeingMade(const char* path);
// Ends RegisterTemporaryBeingMade: made, slot is a live temporary; not made,
// it is freed and whatever is at path is left alone.
void TemporaryMade(int slot, bool made);
// Every registered temporary carries its owner: each process keeps a record
// of its live temporaries in a private folder of the user's (POSIX: the cache
// folder; Win32: the local application data folder), which it holds locked
// while it lives. A process's first registration sweeps the records: the
// temporaries of an owner that is gone (a killed build) are removed with its
// record; a live owner's never are.
struct SweptTemporaries {
  uint64_t files;  // temporaries removed
  uint64_t bytes;  // their sizes
};
// Sweeps now, unless this process already did; adds what went to *swept
// (nullptr: not told). False when it could not run.
bool SweepTemporaries(SweptTemporaries* swept);
// What the sweeps of this process have removed so far.
SweptTemporaries SweptSoFar();

// ---------------------------------------------------------------- own files

// Files a build must never take as its own sources: its output, its
// temporaries, the archive it updates. Readers of trees skip every file
// whose identity is registered here. Process-wide; the table holds at least
// 64 identities.
// Registers the identity of what path names now; false when nothing is there.
bool ExcludeFromSources(const char* path);
// Registers the identity of an open file.
bool ExcludeFileFromSources(FileHandle h);
// Forgets every registered identity (a build calls it when it ends).
void ClearExcludedSources();
// True when id is registered.
bool IsExcludedSource(const FileId& id);

// ---------------------------------------------------------------- folders

struct FindData {
  uint32_t attributes;  // kAttr* bits
  uint64_t size;        // 0 for folders
  int64_t modTime;      // seconds since 1970-01-01 UTC
  char name[260];       // the long name as stored
  char shortName[14];   // the 8.3 alternate name; empty when name is 8.3
  uint32_t mode;        // POSIX: the permission bits (07777) of what the entry leads to; Win32: 0
};
using FindHandle = void*;

// Starts listing the entries that match the last component of pattern ('*'
// and '?' wildcards, "*.*" takes every entry, case-insensitive). A pattern
// without wildcards names one entry (POSIX: by its name as spelled or by its
// alias). nullptr when nothing matches or the folder cannot be listed. POSIX:
// "." and ".." come first, then the entries in byte order; entries whose name
// holds '\' are left out (see Conventions); hidden means a name starting
// with '.'; read-only means no write permission. Win32: a name that the
// listing's code page cannot hold, or that does not fit name, is given in its
// short form (shortName then empty), so that it opens the entry.
FindHandle FindFirst(const char* pattern, FindData* out);
// The next entry; false at the end.
bool FindNext(FindHandle h, FindData* out);
// An entry below folder that no listing shows because its name cannot be
// named through this layer (POSIX: it holds '\'; Win32: no name can),
// directly in folder, or with tree set anywhere below it (real folders,
// not links, in byte order): its path relative to folder, components
// joined by '/', into buf. Length rule; 0 when there is none.
uint32_t UnnamableEntry(const char* folder, bool tree, char* buf, uint32_t size);
// Ends a listing; nullptr is ignored.
void FindEnd(FindHandle h);
// A folder's entries read at once, then settled one by one, on any thread:
// a host that lists a large tree spreads the work.
using FolderListing = void*;
struct ListedEntry {
  const char* name;     // as FindFirst gives it; valid until the listing ends
  uint32_t attributes;  // as FindFirst's, except that the read-only bit may be missing
  uint64_t size;        // a file's size (a link's: its target's); 0 for anything else
  FileId id;            // what the entry leads to; {0, 0} where the listing does not tell it
                        // (Win32; POSIX: a folder, whose own listing tells it)
  bool unnamable;       // the name holds '\' (POSIX): FindFirst leaves it out, no path names it
  bool sized;           // size and id are known (false: a file ListedKindAt left unsettled)
  uint64_t listedIndex;  // the file index the listing itself gives (POSIX: d_ino, which a mount
                         // point does not share with what is mounted on it); 0 when none
};
// Reads the names of every entry of folder but "." and ".." (FindFirst's
// order), their number into *count; *folderId (may be null) gets the
// folder's identity. nullptr, with the reason kept, when folder cannot be
// listed. No 8.3 aliases are made.
FolderListing ListFolder(const char* folder, FileId* folderId, uint32_t* count);
// Entry index (below *count) of a listing, as FindFirst gives it; false when
// it is gone since. POSIX: a status call relative to the open folder where
// the listing does not settle what the entry is (a file, a link). Safe on
// several threads at once, each with its own entries.
bool ListedEntryAt(FolderListing listing, uint32_t index, ListedEntry* out);
// Like ListedEntryAt, without the status call for an entry the listing says
// is a regular file: sized is then false, its size 0 and its id {0, 0}, for
// a caller that needs no more than what it is. Win32: ListedEntryAt.
bool ListedKindAt(FolderListing listing, uint32_t index, ListedEntry* out);
// Ends a listing; nullptr is ignored.
void EndListing(FolderListing listing);
// Calls each(name, context), in byte order, for every entry of folder that
// FindFirst leaves out because its name holds '\' (POSIX names may; Win32
// names cannot: never called). false when the folder cannot be listed.
bool ForEachNameWithBackslash(const char* folder, void (*each)(const char* name, void* context),
                              void* context);
// True when file names are bytes that a package takes as UTF-8 as they are
// (POSIX); false where listings give the code page's names (Win32).
bool NamesAreBytes();
// What path names when it is neither a regular file nor a folder, not
// following a final link: "a symbolic link", "a FIFO", "a socket", "a
// character device", "a block device" (Win32: "a link", "a device"); "" for
// a regular file, a folder or nothing.
const char* SpecialFileKind(const char* path);

// ---------------------------------------------------------------- UTF-8 names

// Names outside the active code page. POSIX names are bytes and taken as
// UTF-8, so these are the plain calls. Win32: the wide API, so that no name
// is lost or garbled, whatever the code page.
// Like FindFirst, with pattern and every listed name (name, not shortName) in
// UTF-8. FindNext and FindEnd continue such a listing.
FindHandle FindFirstUtf8(const char* pattern, FindData* out);
// Like OpenRead, with path in UTF-8.
FileHandle OpenReadUtf8(const char* path);
// Calls each(entry, context) for every entry of the open folder (OpenFolder,
// OpenSubFolder) but "." and "..", in the order and with the bits that
// FindFirstUtf8 gives them (no short names), so that a tree is walked from
// folder to folder rather than by paths (POSIX: each entry's status relative
// to the folder). false when the folder cannot be listed.
bool ListFolderIn(FolderHandle folder, void (*each)(const FindData& entry, void* context),
                  void* context);
// ListFolderIn in two steps, so that the status calls of a large folder can
// be spread over threads: the names first, then each entry settled on any
// thread (several at once, each with its own entries) while folder stays
// open. The listing of folder (ListFolderIn's order), its number of entries
// into *count and into *unnamable (may be null) the number it leaves out
// because no path names them (POSIX: names holding '\'; Win32: 0). nullptr,
// with the reason kept, when folder cannot be listed.
using NameListing = void*;
NameListing ListNamesIn(FolderHandle folder, uint32_t* count, uint32_t* unnamable);
// Entry index (below *count) as ListFolderIn gives it, into *out; false,
// with the reason kept, where ListFolderIn gives none (gone since, or a
// name FindData cannot hold).
bool SettleNameAt(NameListing listing, uint32_t index, FindData* out);
// Ends a name listing (not the folder); nullptr is ignored.
void EndNameListing(NameListing listing);
// A path in the active code page turned into UTF-8 (POSIX: copied). Length rule.
uint32_t CodePageToUtf8(const char* in, char* buf, uint32_t size);
// A UTF-8 path turned into the active code page; 0 when a character has no
// form there (POSIX: copied). Length rule.
uint32_t Utf8ToCodePage(const char* in, char* buf, uint32_t size);

// ---------------------------------------------------------------- names

// The short (8.3) form of an existing path, into buf (buf may be path itself).
// Length rule as above; 0 when the path does not exist. POSIX: a component
// that is a legal 8.3 name is kept as it is (case included); any other gets
// an upper-case ASCII alias NAME~N.EXT (one '_' for each character outside
// ASCII), deterministic and unique within its folder.
uint32_t ShortPath(const char* path, char* buf, uint32_t size);
// The absolute, normalised form of path against the current directory
// (an empty path gives the current directory). Length rule as above.
uint32_t FullPath(const char* path, char* buf, uint32_t size);
// The current directory. Length rule as above.
uint32_t GetCwd(char* buf, uint32_t size);
// Makes path the current directory.
bool SetCwd(const char* path);
// The full file name of the module (library or program) that contains
// address. Length rule as above, except that a name that does not fit is
// cut to size - 1 bytes and its length returned (as the platform does).
uint32_t ModulePath(const void* address, char* buf, uint32_t size);
// Creates a fresh private folder for temporary files; its path into buf.
bool MakeTempFolder(char* buf, uint32_t size);
// The folder for temporary files (POSIX: $TMPDIR, else /tmp; Win32:
// GetTempPath), without a trailing separator; nothing is created. Length rule.
uint32_t TempFolderPath(char* buf, uint32_t size);
// The user's cache folder (POSIX: $XDG_CACHE_HOME, else $HOME/.cache, else
// .cache in the home folder the password database gives; Win32:
// %LOCALAPPDATA%, else the shell's local application data folder), created
// (private) when missing where the folder that holds it exists (a missing
// home is never made). Length rule; 0 when there
// is no such folder (never a temporary one in its place: that is the
// caller's choice).
uint32_t UserCacheFolder(char* buf, uint32_t size);
// Creates one folder that only the current user may enter (POSIX: 0700).
bool CreatePrivateFolder(const char* path);
// True when path is a folder itself (not a link) that the current user owns
// and nobody else may enter (POSIX: no group or other bits; Win32: the owner
// only, as the user's profile keeps others out).
bool IsPrivateFolder(const char* path);
// Gives an open file the mode of a new program: POSIX 0777 & ~umask;
// Win32: nothing to do (true).
bool MarkExecutable(FileHandle h);
// Gives an open file the permission bits of the file at path (following
// links), as a file that takes its place keeps them. Win32: nothing to do.
bool TakeModeOf(const char* path, FileHandle h);

// ---------------------------------------------------------------- programs

// The full path of the running program. Length rule as above.
uint32_t ProgramPath(char* buf, uint32_t size);
using ModuleHandle = void*;
// Loads a module (shared library) from a file; nullptr on failure, with the
// reason in error (may be null) when there is one.
ModuleHandle LoadModule(const char* path, char* error, uint32_t errorSize);
// The address of a module's plain C entry; nullptr when it has none.
void* ModuleEntry(ModuleHandle module, const char* name);
// The address of the entry a module exports under ordinal; nullptr when it
// has none. POSIX: always nullptr (shared objects have no ordinals).
void* ModuleEntryOrdinal(ModuleHandle module, uint16_t ordinal);
// Unloads a module; nullptr is ignored.
void UnloadModule(ModuleHandle module);
// Opens a document with the desktop's default application, passing the path
// as one argument, never through a shell. false when there is no desktop
// (POSIX: neither DISPLAY nor WAYLAND_DISPLAY is set) or nothing could start.
bool OpenWithDesktop(const char* path);

// ---------------------------------------------------------------- process

// The calling thread's identifier.
uint32_t ThreadId();
// The processors this process may use, at least 1: those its affinity mask
// allows, cut to the CPU quota where the system sets one (POSIX: the cgroup's
// cpu.max, or cpu.cfs_quota_us, rounded up; Win32: a hard cap on the job
// object's CPU rate).
uint32_t UsableProcessors();
// The calling process's identifier.
uint32_t ProcessId();
// Runs work(index, context) on count threads at once, index 0 on the calling
// thread, and returns when every one has returned: the number that ran (a
// thread that cannot be started is left out; index 0 always runs). The
// threads it starts take no interrupt (POSIX: the three signals are blocked
// in them): an interrupt's handler runs on the calling thread.
uint32_t RunWorkers(uint32_t count, void (*work)(uint32_t index, void* context), void* context);
// Lets another thread run before the calling one goes on.
void YieldThread();

// Shows a modal box with no owner window and one OK button; returns 1 (OK).
int ShowMessage(const char* text, const char* caption);
using MessageHandler = int (*)(const char* text, const char* caption, void* context);
// Installs a handler for ShowMessage (nullptr restores the default: one line
// "caption: text" on standard error; Win32: the real box). Returns the old.
MessageHandler SetMessageHandler(MessageHandler handler, void* context);

// Dispatches every pending window message of the calling thread (removing,
// translating and dispatching each until none is left), then calls the pump
// hook. POSIX has no window messages: only the hook runs.
void PumpMessages();
using PumpHook = void (*)(void* context);
// Installs the hook that PumpMessages calls; nullptr removes it. Returns the old.
PumpHook SetPumpHook(PumpHook hook, void* context);

// ---------------------------------------------------------------- terminal and console

// True when standard error is a terminal (progress is drawn only there).
bool StderrIsTerminal();
// The width of standard error's terminal in columns; 80 when it cannot be had
// (Win32: always 80).
int StderrColumns();
// True when the terminal takes UTF-8 text (POSIX: the locale's character set,
// from the first of LC_ALL, LC_CTYPE and LANG that is set; Win32: false, the
// console's code page is rarely UTF-8).
bool TerminalTakesUtf8();
// The line end of text files on this system ("\n"; Win32: "\r\n").
const char* TextLineEnd();
// The separator paths are shown with on this system ('/'; Win32: '\\').
char NativeSeparator();
// Sets the environment variable name to value for this process and the
// modules it loaded; false when it could not be set.
bool SetEnvironment(const char* name, const char* value);
// From here on SIGINT, SIGTERM and SIGHUP no longer end the process. Win32:
// nothing (the console handler RemoveTemporariesOnInterrupt installed stays).
void IgnoreInterrupts();
// The program's arguments, for main to use in place of argv, in the form this
// layer takes paths in; *argc is updated. POSIX: argv as it is. Win32: read
// once from the wide command line (never the runtime's lossy argv) and put
// into the active code page: an argument (or the value of --name=value) that
// the code page cannot hold is given in its short form when it names an
// existing file or folder, or a name the code page holds in an existing
// folder; any other is given in UTF-8 and the index of the first such one
// put in *unholdable (-1 when none), for the host to refuse by name.
char** ProgramArguments(int* argc, char** argv, int* unholdable);
// Writes text to standard output (stream 1) or standard error (2): text is
// UTF-8 when utf8 is set, else in the active code page. POSIX: the bytes as
// they are. Win32: to a console through its wide call, else as UTF-8.
bool WriteText(int stream, const char* text, bool utf8);

// ---------------------------------------------------------------- profiles

// GetPrivateProfileString semantics: section and key match case-insensitively,
// the first match wins, white space around names and values is trimmed, one
// pair of matching quotes around a value is removed, no inline comments, a
// line starting with ';' is a comment. The value (or def) is cut to size - 1
// bytes; returns the count copied. A missing file, section or key gives def.
uint32_t ProfileString(const char* section, const char* key, const char* def,
                       char* buf, uint32_t size, const char* file);
// The value as an integer: optional sign, decimal digits, stopping at the
// first other character (no digits gives 0). A missing or empty value gives def.
int ProfileInt(const char* section, const char* key, int def, const char* file);

// ---------------------------------------------------------------- faults

enum OpenKind { kOpenRead = 0, kOpenCreateAlways = 1, kOpenCreateNew = 2, kOpenReadWrite = 3 };

// The table every system call of the backend goes through. Tests swap
// entries to inject faults and put the saved table back afterwards.
// Handles in the table are the backend's own (fds on POSIX, HANDLEs on Win32).
struct SysTable {
  void* (*alloc)(size_t size);  // zero-filled
  void (*release)(void* block);
  FileHandle (*open)(const char* nativePath, int kind);             // an OpenKind
  int64_t (*read)(FileHandle h, void* buf, uint32_t size);          // -1 on error
  int64_t (*write)(FileHandle h, const void* buf, uint32_t size);   // -1 on error
  bool (*size)(FileHandle h, uint64_t* size);
  bool (*seek)(FileHandle h, int64_t move, int from, uint64_t* pos);
  bool (*close)(FileHandle h);
  bool (*remove)(const char* nativePath);
  bool (*rename)(const char* nativeFrom, const char* nativeTo);
  // Opens a folder for listing (POSIX: a DIR*); nullptr on failure. Win32
  // lists through FindFirstFileA and leaves this entry unset.
  void* (*openFolder)(const char* nativePath);
  // Free bytes the caller may write on the volume that holds nativePath.
  bool (*freeSpace)(const char* nativePath, uint64_t* bytes);
  // The calls below are the POSIX body's; Win32 leaves them unset.
  // The status of a path (a struct stat), through a final link when follow is set.
  bool (*status)(const char* nativePath, bool follow, void* st);
  // The next entry of a folder from openFolder (a struct dirent), nullptr at
  // the end; and the end of the listing.
  void* (*readFolder)(void* folder);
  void (*closeFolder)(void* folder);
  // Creates one folder (ownerOnly: only its owner may enter it); removes an empty one.
  bool (*makeFolder)(const char* nativePath, bool ownerOnly);
  bool (*removeFolder)(const char* nativePath);
  // Creates a fresh folder from a template ending in XXXXXX, filled in.
  bool (*makeTempFolder)(char* nativeTemplate);
  // The current folder into buf; makes nativePath current.
  bool (*currentFolder)(char* buf, size_t size);
  bool (*changeFolder)(const char* nativePath);
  // Sets the modification time, keeping the access time.
  bool (*setModTime)(const char* nativePath, int64_t unixSeconds);
  // The target of a link into buf, not terminated: its length, -1 on error.
  int64_t (*readLink)(const char* nativePath, char* buf, size_t size);
  // The canonical absolute form of an existing path into buf.
  bool (*realPath)(const char* nativePath, char* buf, size_t size);
  // Copies up to size bytes between two files inside the system: what went
  // across (0 at the end of in), -1 on error.
  int64_t (*copyRange)(FileHandle in, FileHandle out, uint32_t size);
  // Watches on folders' names for the alias cache (inotify): a new set of
  // watches (-1 when there can be none), a folder added to it (its watch, or
  // -1), and the pending events (-1 with EAGAIN when there are none).
  intptr_t (*openWatches)();
  int (*watchFolder)(intptr_t watches, const char* nativePath, uint32_t events);
  int64_t (*readWatches)(intptr_t watches, void* buf, uint32_t size);
  // Runs program (searched on PATH) with one argument, standard input from
  // /dev/null, and waits: its exit status, -1 when it could not start.
  int (*spawn)(const char* program, const char* argument);
  // An open file: its status (a struct stat); an exclusive lock taken
  // (waiting) or released; its permission bits set.
  bool (*fileStatus)(FileHandle h, void* st);
  bool (*lock)(FileHandle h, bool take);
  bool (*setMode)(FileHandle h, uint32_t mode);
  // Anchored folders (descriptors of folders): name inside folder opened as
  // a folder (asNewFile false) or created as a new file for writing, never
  // through a link (-1 on failure); a folder made there; the status of name
  // (a struct stat), through a link when follow is set; name removed (a file
  // or a link); its modification time set, on a link itself.
  intptr_t (*openIn)(intptr_t folder, const char* name, bool asNewFile);
  bool (*makeFolderIn)(intptr_t folder, const char* name);
  bool (*statusIn)(intptr_t folder, const char* name, bool follow, void* st);
  bool (*removeIn)(intptr_t folder, const char* name);
  bool (*setModTimeIn)(intptr_t folder, const char* name, int64_t unixSeconds);
  // The home folder of the calling user in the password database into buf.
  bool (*userHome)(char* buf, size_t size);
  // An exclusive lock on an open file taken only when free (false at once).
  bool (*tryLock)(FileHandle h);
  // Both bodies: how many processors the affinity mask lets the process (POSIX:
  // the calling thread) run on; -1 on error.
  int64_t (*affinity)();
  // POSIX: a listing of an open folder (from a duplicate of its descriptor),
  // read by readFolder and ended by closeFolder; nullptr on failure.
  void* (*listIn)(intptr_t folder);
  // Reads at pos, not moving the file position that others see (-1 on error).
  int64_t (*readAt)(FileHandle h, void* buf, uint32_t size, uint64_t pos);
  // POSIX: name inside folder opened for reading, never through a link (-1
  // on failure).
  intptr_t (*openReadIn)(intptr_t folder, const char* name);
  // POSIX: from renamed to to, both inside folder (renameat).
  bool (*renameIn)(intptr_t folder, const char* from, const char* to);
  // POSIX: the empty folder name inside folder removed (unlinkat).
  bool (*removeFolderIn)(intptr_t folder, const char* name);
  // POSIX: name inside from moved to the same name inside to, failing with
  // EEXIST when anything is there: in one step where the file system can,
  // else after a look.
  bool (*moveIn)(intptr_t from, const char* name, intptr_t to);
};
// The live table.
SysTable& Sys();
// The backend's default table.
const SysTable& DefaultSys();

}  // namespace plat
