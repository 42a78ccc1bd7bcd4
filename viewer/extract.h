// Extracting a package into a folder through its own support module.
#pragma once

#include <string>

#include "package.h"

namespace viewer {

// Extracts every record of pkg but its support module into the existing
// folder target: the ZIP payload through the package's "unpack.dll", stored
// records through its "lzexpand.dlx". Every name is checked before anything
// is written; an existing file is overwritten only with force.
bool ExtractPackage(const Package& pkg, const std::string& target, bool force, std::string* error);
// The package's support module record, or null when its first record is none.
const Record* SupportRecord(const Package& pkg);
// Creates target/rel's folders (rel uses '/'), never outside target.
bool MakeFolders(const std::string& target, const std::string& rel, std::string* error);

}  // namespace viewer
