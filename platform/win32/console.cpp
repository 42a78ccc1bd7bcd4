// The terminal, the console's character set and the host's conventions,
// through the C runtime's view of the console (the one the program's own
// standard error goes through).

#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "platform.h"

namespace plat {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int StderrColumns() { return 80; }

// The console's code page is rarely UTF-8.
bool TerminalTakesUtf8() { return false; }

const char* TextLineEnd() { return "\r\n"; }

char NativeSeparator() { return '\\'; }

// _putenv_s changes the runtime's copy and the process environment, which
// the archive library's runtime reads.
bool SetEnvironment(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

// The console handler stays; a host that must end with success re-arms it.
void IgnoreInterrupts() {}

}  // namespace plat
