// The names of a request turned into the entries to write: files, folders
// and wildcard patterns, walked with the platform's folder listing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pack {

struct Source {
  std::string path;   // as the platform opens it
  std::string entry;  // the entry's name; a folder's ends in '/'
  bool folder = false;
  int64_t modTime = 0;
};

// Expands count names into *out (a PackError): a file is taken as its base
// name; a folder is walked when recurse (entry paths relative to the name's
// folder, a folder entry for each folder), else skipped; a wildcard in the
// last component takes the entries whose attributes mask allows. The file
// whose full path is exclude (the archive) is never taken. Of two sources
// with the same entry name (ASCII case ignored) the later wins.
uint32_t GatherSources(const char* const* names, size_t count, bool recurse, uint32_t mask,
                       const std::string& exclude, std::vector<Source>* out);

// path as an entry name: '/' separators, no drive, no leading separator,
// no empty, '.' or '..' component (a trailing '/' is kept).
std::string CleanEntryName(const std::string& path);

// The absolute, normalised form of path ("" when the platform gives none).
std::string FullPathOf(const std::string& path);

// name in ASCII lower case, the key under which entry names are compared.
std::string EntryKey(const std::string& name);

}  // namespace pack
