// The no-argument mode: extract a package where the user can see it and open
// its document, or an index of its files.
//
// A package is extracted once per place it lies in, below the user's cache
// folder: root/NAME/files/ holds its files, root/NAME/index.html the index page
// (beside the files, so that no entry can take its name) and root/NAME/stamp,
// written last, the package's key (size, time, a hash of its records and of
// its payload's directory) with every file's size and time as extracted.
//
// The folder is the recipient's once it is made: what they changed or added
// there is never removed or overwritten. The next view of the same package
// reuses the folder as it is and only restores files that went missing; a
// changed package replaces a folder nobody changed, and is extracted beside
// one that holds changes (root/NAME.2, ...), which is kept. A view nobody
// changed and nobody opened for kUnusedDays is removed by a later view.
// Only folders the user owns and others cannot enter are used, reused or
// removed; a stamp is read as strictly as an archive entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package.h"
#include "progress.h"

namespace viewer {

struct ListedFile;
struct WriteRecord;

// The package's document when its command line names one of files (matched
// case-insensitively); "" when it names none.
std::string Document(const Package& pkg, const std::vector<std::string>& files);

// Days after which a view nobody changed and nobody opened again is removed.
constexpr int kUnusedDays = 30;

// What a view's stamp says.
struct ViewStamp {
  std::string key;
  std::string document;  // relative to files, UTF-8; "" for none
  struct File {
    std::string path;  // relative, '/' separators, UTF-8
    uint64_t size = 0;
    int64_t modTime = 0;
  };
  std::vector<File> files;
  std::vector<std::string> damaged;  // files the package holds damaged: not extracted
};

// Where a view's files are, and what was found there.
struct ViewPlace {
  std::string folder;    // root/NAME (or root/NAME.N)
  std::string files;     // folder/files
  std::string page;      // folder/index.html
  std::string document;  // the command line's document, relative to files; "" for none
  bool reused = false;   // an earlier extraction of this package was kept
  size_t restored = 0;   // missing files put back into a reused folder
  size_t changed = 0;    // files of the package the recipient changed (kept)
  size_t added = 0;      // files the recipient added (kept)
  std::string kept;      // an earlier version's folder that holds changes, kept beside
  uint64_t fileCount = 0;            // the files the package holds
  std::vector<std::string> damaged;  // those it holds damaged (UTF-8), not extracted
  std::vector<std::string> notes;    // lines for the user (folders passed over, ...)
};

// Parses a stamp: every line as written, every path through the name check,
// no duplicate, nothing after its end. false for anything else.
bool ParseStamp(const std::string& text, ViewStamp* out);
// The stamp for key, the files as listed, the document and the damaged files.
std::string StampText(const ViewStamp& stamp);

// The folder name of pkg's view: its file's stem and a hash of its full path.
std::string ViewFolderName(const Package& pkg);
// The key an extraction is reused for: size, time and a hash of the records
// and of the package's last MiB (the payload's directory, with its CRCs).
std::string PackageKey(const Package& pkg);
// Makes root/NAME for pkg (root must exist): reuses an intact earlier
// extraction or replaces it by a fresh one. false with a message on failure,
// leaving no partial folder behind.
// An interrupt meanwhile (with plat::RemoveTemporariesOnInterrupt) leaves no
// part folder; leftovers of any package's views older than a day, and views
// unused for kUnusedDays that nobody changed, are removed. Damaged files are
// left out and named in out->damaged (still true). Notices and progress go
// to progress (may be null: notices to standard error, no progress).
bool PrepareView(const Package& pkg, const std::string& root, ViewPlace* out, std::string* error,
                 const std::string& program = "viewer", Progress* progress = nullptr);
// The folder views go into: below the cache folder, made private when
// missing, used only when it is the user's own and closed to others; else a
// private one of the user's below the temporary folder, reused by the next
// view, with a line saying so in *note (may be null). "" when none can be had.
std::string ViewRoot(std::string* note = nullptr);
// Removes path and everything below it, never following a link; true when
// nothing is left there.
bool RemoveTree(const std::string& path);

// What record (of an extraction into files that wrote written files) says is
// there, as ListFiles(files, true) gives it, when it can tell: every file
// tracked and timed, their count written, and scratch (a fresh folder on the
// same file system) keeping their times and telling names apart as this
// platform does. false otherwise: then list. Takes the record's names.
bool FromRecord(WriteRecord* record, uint64_t written, const std::string& files, const std::string& scratch,
                std::vector<ListedFile>* out);
// How many first opens took their page and stamp from FromRecord (tests).
uint32_t PagesFromRecord();

// Extracts pkg (or reuses its earlier extraction) and opens its document or
// index; says where the files are (quiet: only failures and damage). Returns
// the exit status (0 viewed, 1 failed or files damaged). Messages name the
// program.
int View(const Package& pkg, const std::string& program, bool quiet = false);

}  // namespace viewer
