// The C runtime's view of the console; the width is not asked for, so that
// nothing outside platform/ needs the system headers.
#include <io.h>
#include <stdio.h>

#include "terminal.h"

namespace mailpack {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int StderrColumns() { return 80; }

}  // namespace mailpack
