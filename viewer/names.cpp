// Name checks: nothing a package names may lead outside the target folder.
#include "names.h"

#include "zipread.h"

namespace viewer {

bool SafeRelativePath(const std::string& name, std::string* path, std::string* why, bool* renamed) {
  std::string reason;
  if (pack::EntryPath(name, pack::HostNameRules(), path, renamed, &reason)) return true;
  *why = "unsafe name '" + name + "': " + reason;
  return false;
}

}  // namespace viewer
