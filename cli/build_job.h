// A build, as a sequence: the values checked, the configuration read back
// and resolved, the sources listed, interrupts armed, the temporary
// configuration written when one is needed, and the library called.
#pragma once

#include "args.h"

namespace mailpack {

// Runs the build that o names (Action::kBuildFromIni or kBuildFromSources)
// and reports on standard error; returns the exit status.
int RunBuild(const Options& o);

}  // namespace mailpack
