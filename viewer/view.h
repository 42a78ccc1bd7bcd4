// The no-argument mode: extract a package where the user can see it and open
// its document, or an index of its files.
#pragma once

#include <string>
#include <vector>

#include "package.h"

namespace viewer {

// The package's document when its command line names one of files (matched
// case-insensitively); "" when it names none.
std::string Document(const Package& pkg, const std::vector<std::string>& files);
// Extracts pkg and opens its document or index; prints where the files are.
// Returns the process's exit status (0 viewed, 1 failed).
int View(const Package& pkg);

}  // namespace viewer
