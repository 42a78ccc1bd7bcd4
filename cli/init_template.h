// mailpack --init: a commented configuration template.
#pragma once

#include <string>

#include "args.h"

namespace mailpack {

// The template's text, with the system's line ends: every key the library
// reads, with empty values.
std::string TemplateText();
// Writes the template to o.initPath, keeping an existing file unless
// o.force; reports on standard error and returns the exit status.
int RunInit(const Options& o);

}  // namespace mailpack
