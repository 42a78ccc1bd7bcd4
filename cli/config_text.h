// The text of the configuration file mailpack writes for a build.
#pragma once

#include <string>
#include <vector>

namespace mailpack {

// The configuration text for absolute, already checked values: SrcDir (may
// be empty), the listed files (may be empty), DestDir and CmdLine, and the
// folder of another system's companions when one is given. Values
// that the profile reader would trim or unquote are quoted.
std::string ConfigText(const std::string& src, const std::vector<std::string>& files,
                       const std::string& out, const std::string& cmd,
                       const std::string& companionDir = "");
// The key of the i-th listed file (1-based): "file1", "file2", ...
std::string ListKey(size_t i);

// The names the library reads.
extern const char kSectionMailPack[];
extern const char kSectionSourceFiles[];

}  // namespace mailpack
