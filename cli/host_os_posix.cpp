/*
 * Answers the questions about terminal, environment, signals and file kinds with direct POSIX
 * calls. Each function stands alone and falls back to a plain value when its call fails: 80
 * columns, "->", an empty list or an empty string.
 */
#include <dirent.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host_os.h"

namespace mailpack {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

int StderrColumns() {
  struct winsize ws {};
  // The call fails when standard error is a pipe or a file, and some terminals report 0 columns;
  // both cases give 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

bool SetEnvironment(const char* name, const char* value) { return ::setenv(name, value, 1) == 0; }

const char* TextLineEnd() { return "\n"; }

const char* SummaryArrow() {
  // The locale's character set, as the C library would pick it: the first of
  // these that is set wins.
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, and the next one is tried.
    if (v && *v) {
      locale = v;
      break;
    }
  }
  if (!locale) return "->";
  bool utf8 = std::strstr(locale, "UTF-8") || std::strstr(locale, "utf-8") ||
              std::strstr(locale, "UTF8") || std::strstr(locale, "utf8");
  return utf8 ? "\xE2\x86\x92" : "->";
}

std::string NativePath(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

void IgnoreInterrupts() {
  // Nothing here restores the handlers, so the three signals stay ignored from this call on.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_IGN);
}

std::vector<std::string> NamesWithBackslash(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return names;
  // The name is copied at once, because the next readdir may overwrite the entry.
  while (const dirent* e = ::readdir(d))
    if (std::strchr(e->d_name, '\\')) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

bool NamesAreBytes() { return true; }

std::string SpecialFileKind(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the kind of its target.
  if (::lstat(NativePath(path).c_str(), &st) != 0) return "";
  if (S_ISLNK(st.st_mode)) return "a symbolic link";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode)) return "a character device";
  if (S_ISBLK(st.st_mode)) return "a block device";
  return "";
}

}  // namespace mailpack
