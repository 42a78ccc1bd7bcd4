/*
 * Asks the C runtime whether stderr's descriptor is a character device.
 */
#include <io.h>

#include <cstdio>

#include "terminal.h"

namespace viewer {

// _isatty promises only nonzero for yes, so test against 0, not 1.
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

}  // namespace viewer
