/*
 * Queries standard error's own descriptor; a failed size query or a reported width of 0 gives 80
 * columns.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal.h"

namespace mailpack {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace mailpack
