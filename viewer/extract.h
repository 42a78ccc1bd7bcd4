// Extracting a package into a folder through its own support module.
#pragma once

#include <string>
#include <vector>

#include "contents.h"
#include "modules.h"
#include "package.h"

namespace viewer {

// The support module entries an extraction calls. By default they are the
// package's own module, written out and loaded; a caller that must not run
// the package's bytes as code (a test, a fuzzer) passes the functions of
// this build instead.
struct Modules {
  UnpackArchiveFn unpack = nullptr;
  ExpandRecordFn expand = nullptr;
};

struct ExtractOptions {
  bool force = false;                  // replace existing files
  const ExtractCalls* calls = nullptr;  // notices and progress; may be null
  const Modules* modules = nullptr;     // null: load the package's own
};

// Extracts every record of pkg but its support module into the existing
// folder target, never outside it: the ZIP payload through "unpack.dll",
// stored records through "lzexpand.dlx". Every name, the free space and
// (without force) existing files are checked before anything is written.
// A file whose data turns out damaged is left out and named through
// options.calls; the rest is extracted and the call then fails with a count.
// *totals (may be null) gets what was written, on failure too.
bool ExtractPackage(const Package& pkg, const std::string& target, const ExtractOptions& options,
                    ExtractTotals* totals, std::string* error);
// What can be checked before the target folder target exists, so that a
// refused extraction makes no folder: every name (the payload's too) and its
// length below target (FitsLimits), and the files' declared sizes against the
// free space of the volume that holds volume (an existing folder). false
// with the reason. The files checked go to *files and the stored name of the
// file an incomplete package ends in to *cutName (both may be null), as
// PackageFiles gives them.
bool CheckBeforeCreating(const Package& pkg, const std::string& target, const std::string& volume,
                         std::string* error, std::vector<PackageFile>* files = nullptr,
                         std::string* cutName = nullptr);
// The same with default options but force.
bool ExtractPackage(const Package& pkg, const std::string& target, bool force, std::string* error);
// The package's support module record, or null when its first record is none.
const Record* SupportRecord(const Package& pkg);
// The entries of this build's own support modules, run in this process.
Modules BuiltInModules();

}  // namespace viewer
