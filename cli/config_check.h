// Mistakes in a configuration file that the library passes over in silence:
// found before the build, one warning line each.
#pragma once

#include <string>
#include <vector>

namespace mailpack {

// The warnings for the configuration text of the file shown as name, read
// with the platform's profile rules (sections and keys match case-
// insensitively, the first of each wins, ';' starts a comment): a missing
// section, an unknown section or key (with the nearest known one), a line
// that is neither, and a Source Files count that disagrees with the file1..
// fileN keys present. srcDirSet and listCount are the values the library reads.
std::vector<std::string> CheckConfigText(const std::string& name, const std::string& text,
                                         bool srcDirSet, int listCount);
// The edit distance between a and b, ignoring case.
size_t NameDistance(const std::string& a, const std::string& b);

}  // namespace mailpack
