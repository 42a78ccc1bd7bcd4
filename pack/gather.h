// The names of a request turned into the entries to write: files, folders
// and wildcard patterns, walked with the platform's folder listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform.h"

namespace pack {

struct Source {
  std::string path;   // UTF-8, as plat::OpenReadUtf8 opens it
  std::string entry;  // the entry's name, UTF-8; a folder's ends in '/'
  bool folder = false;
  int64_t modTime = 0;
  bool link = false;  // listed as a link: one that leads nowhere is no source
  uint64_t size = kUnknownSize;  // as the listing saw it: how the pipeline plans
  bool readOnly = false;  // the listing's read-only attribute
  uint32_t mode = 0;      // the listing's permission bits (POSIX); 0: none known
  static constexpr uint64_t kUnknownSize = ~0ull;
};

// What a walk never takes, by identity rather than by name: the archive,
// its temporary and its lock (files), and the folder that holds them.
struct Exclusions {
  std::vector<plat::FileId> files;
  plat::FileId folder{};
  bool haveFolder = false;
};

// Expands count names (in the active code page) into *out (a PackError):
// a file is taken as its base name; a folder is walked when recurse (entry
// paths relative to the name's folder, a folder entry for each folder),
// else skipped; a wildcard in the last component takes the entries whose
// attributes mask allows. Only regular files and folders are taken (no
// device, FIFO or socket). Every real folder of a tree is walked, under its
// own path; a folder link whose target lies inside the gathered tree (the
// named folder, or a pattern's folder) is skipped, one out of it is followed
// once per real folder. Files in exclude, and those the process registered
// (plat::IsExcludedSource), are never taken.
// Entries never share a name: two folders of one name are one entry; a
// file whose name is taken is the same file listed twice (taken once) or
// another file, which gets the first free name "stem (n).ext", n = 2, 3 ...
// (names differing in case are distinct).
uint32_t GatherSources(const char* const* names, size_t count, bool recurse, uint32_t mask,
                       const Exclusions& exclude, std::vector<Source>* out);

// The same sources as GatherSources, walked on a thread of the job's own
// (joined by Finish or the destructor) and handed out in order as soon as
// each one's name is final, so that they are packed while the walk goes on.
// Nothing it hands out moves or goes before the stream does.
class SourceStream {
 public:
  // Starts the walk; names and exclude must outlive the stream.
  SourceStream(const char* const* names, size_t count, bool recurse, uint32_t mask,
               const Exclusions& exclude);
  ~SourceStream();
  SourceStream(const SourceStream&) = delete;
  SourceStream& operator=(const SourceStream&) = delete;

  // The next source, waiting for it; nullptr once there are no more (the
  // walk ended, or failed: Finish says which).
  const Source* Next();
  // Waits for the walk's end: GatherSources's result, with the system's
  // reason of a failure as this thread's last error.
  uint32_t Finish();
  // Ends the walk early (its result is then kErrCancelled).
  void Stop();
  // The first count sources handed out are no longer used: their memory
  // goes now, a little at a time as the job goes on, rather than all at its
  // end. count never goes down; a source released is never read again.
  void Release(size_t count);
  // Every source handed out or ready; only after Finish and before any
  // Release.
  const std::deque<Source>& All() const;

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
  std::thread thread_;
  size_t next_ = 0;      // sources handed out
  size_t released_ = 0;  // of them, released (gone from the front)
};

// path as an entry name: '/' separators, no drive ("X:" before a separator
// or the end; any other ':' is part of a name), no leading separator,
// no empty, '.' or '..' component (a trailing '/' is kept).
std::string CleanEntryName(const std::string& path);

// The absolute, normalised form of path ("" when the platform gives none).
std::string FullPathOf(const std::string& path);

// name in ASCII lower case, the key under which entry names are compared
// when an existing archive's entries are replaced.
std::string EntryKey(const std::string& name);

// The name "stem (n).ext" for the last component of name.
std::string NumberedName(const std::string& name, unsigned n);

// A code-page path in UTF-8, and back ("" when it has no form there).
std::string ToUtf8(const std::string& codePage);
std::string FromUtf8(const std::string& utf8);

}  // namespace pack
