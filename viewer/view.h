// The no-argument mode: extract a package where the user can see it and open
// its document, or an index of its files.
//
// A package is extracted once per place it lies in, below the user's cache
// folder: root/NAME/files/ holds its files, root/NAME/index.html the index page
// (beside the files, so that no entry can take its name) and root/NAME/stamp,
// written last, the package's key (size, time, a hash of its records and of
// its payload's directory) with
// every file's size and time. The next view of the same package reuses the
// folder when the stamp matches and every file is still there as it was; a
// changed or damaged one is replaced by a fresh extraction, made in a sibling
// folder and renamed into place, so that no half folder is ever reused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package.h"

namespace viewer {

// The package's document when its command line names one of files (matched
// case-insensitively); "" when it names none.
std::string Document(const Package& pkg, const std::vector<std::string>& files);

// Where a view's files are.
struct ViewPlace {
  std::string folder;    // root/NAME
  std::string files;     // root/NAME/files
  std::string page;      // root/NAME/index.html
  std::string document;  // the command line's document, relative to files; "" for none
  bool reused = false;   // an earlier extraction was intact and kept
};

// The folder name of pkg's view: its file's stem and a hash of its full path.
std::string ViewFolderName(const Package& pkg);
// The key an extraction is reused for: size, time and a hash of the records
// and of the package's last MiB (the payload's directory, with its CRCs).
std::string PackageKey(const Package& pkg);
// Makes root/NAME for pkg (root must exist): reuses an intact earlier
// extraction or replaces it by a fresh one. false with a message on failure,
// leaving no partial folder behind.
// An interrupt meanwhile (with plat::RemoveTemporariesOnInterrupt) leaves no
// part folder; leftovers of any package's views older than a day are
// removed. Notices name the program.
bool PrepareView(const Package& pkg, const std::string& root, ViewPlace* out, std::string* error,
                 const std::string& program = "viewer");
// The cache folder views go into (made private when missing); "" when the
// user has none.
std::string ViewRoot();
// Removes path and everything below it, never following a link; true when
// nothing is left there.
bool RemoveTree(const std::string& path);

// Extracts pkg (or reuses its earlier extraction) and opens its document or
// index; says where the files are. Returns the exit status (0 viewed, 1 failed).
// Messages name the program.
int View(const Package& pkg, const std::string& program);

}  // namespace viewer
