// What a package holds for its user: the files as they will be extracted
// (the ZIP payload's entries of a long-name package, the stored records of a
// short-name one), and a check of each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package.h"

namespace viewer {

struct PackageFile {
  std::string path;   // as extracted: relative, '/' separators
  std::string stored; // as the package stores it
  uint64_t size = 0;
  int64_t modTime = 0;  // 0: none recorded (stored records carry no time)
  bool folder = false;
  bool renamed = false;
};

// Every file and folder of pkg as it will be extracted, in the package's
// order (of two on one path, the later); of an incomplete package, those
// that arrived whole, with *cutName (may be null) the stored name of the file
// it ends in (empty when unknown). false with the reason when the package or
// its payload is damaged or holds a name that is refused.
bool PackageFiles(const Package& pkg, std::vector<PackageFile>* files, std::string* error,
                  std::string* cutName = nullptr);

// For an incomplete package, in plain words: "the package is incomplete:
// 48.2 MB of 96.5 MB arrived; the mail may have been cut off".
std::string IncompleteText(const Package& pkg);

struct Damage {
  std::string name;  // the file, as extracted; empty for the package itself
  std::string why;
  bool incomplete = false;  // why is IncompleteText: the package was cut off
  std::string cutName;      // then: the stored name of the file it ends in, if known
};

// Checks pkg: its support module, every name, and every payload entry's
// data (sizes, method, CRC). *fileCount gets the files it holds (of an
// incomplete package, those that arrived whole); each damaged file (or
// damage of the whole, the package being cut off last) goes to *damage.
// True when intact.
bool CheckPackage(const Package& pkg, uint64_t* fileCount, std::vector<Damage>* damage);

}  // namespace viewer
