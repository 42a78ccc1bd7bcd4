// A build: the configuration mailpack writes for --src and --file, the
// library's default configuration, and the call into the library.
#pragma once

#include <string>
#include <vector>

#include "args.h"

namespace mailpack {

// Runs the build that o names (Action::kBuildFromIni or kBuildFromSources)
// and reports on standard error; returns the exit status.
int RunBuild(const Options& o);

// The configuration text for absolute, already checked values: SrcDir (may
// be empty), the listed files (may be empty), DestDir and CmdLine.
std::string ConfigText(const std::string& src, const std::vector<std::string>& files,
                       const std::string& out, const std::string& cmd);

}  // namespace mailpack
