// The terminal, the console's character set and the host's conventions:
// what a host or a stub shows, and how.

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform.h"

namespace plat {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
  struct winsize ws {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool TerminalTakesUtf8() {
  // The locale's character set, as the C library would pick it: the first of
  // these that is set wins.
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      locale = v;
      break;
    }
  }
  if (!locale) return false;
  return std::strstr(locale, "UTF-8") || std::strstr(locale, "utf-8") ||
         std::strstr(locale, "UTF8") || std::strstr(locale, "utf8");
}

const char* TextLineEnd() { return "\n"; }

char NativeSeparator() { return '/'; }

bool SetEnvironment(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

void IgnoreInterrupts() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
}

char** ProgramArguments(int*, char** argv, int* unholdable) {
  if (unholdable) *unholdable = -1;
  return argv;  // names are bytes: nothing to turn
}

bool WriteText(int stream, const char* text, bool) {
  if (!text || (stream != 1 && stream != 2)) return false;
  FILE* out = stream == 1 ? stdout : stderr;
  return std::fputs(text, out) >= 0 && std::fflush(out) == 0;
}

}  // namespace plat
