// The C runtime's view of the console; the width is not asked for, so that
// nothing outside platform/ needs the system headers.
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include "host_os.h"
#include "platform.h"

namespace mailpack {

bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

int StderrColumns() { return 80; }

// _putenv_s changes the runtime's copy and the process environment, which
// the archive library's runtime reads.
bool SetEnvironment(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

const char* TextLineEnd() { return "\r\n"; }

// The console's code page is rarely UTF-8.
const char* SummaryArrow() { return "->"; }

std::string NativePath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The platform's console handler stays (windows.h belongs to platform/
// alone); the caller has re-armed it to end with success.
void IgnoreInterrupts() {}

std::vector<std::string> NamesWithBackslash(const std::string&) { return {}; }

bool NamesAreBytes() { return false; }

std::string SpecialFileKind(const std::string& path) {
  uint32_t attrs = plat::PathAttributes(path.c_str());
  if (attrs == plat::kNoAttributes || (attrs & plat::kAttrDirectory)) return "";
  if (attrs & plat::kAttrReparsePoint) return "a link";
  return (attrs & plat::kAttrDevice) ? "a device" : "";
}

}  // namespace mailpack
