/*
 * Asks isatty about descriptor 2; closed or redirected to a file, it gives false.
 */
#include <unistd.h>

#include "terminal.h"

namespace viewer {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace viewer
