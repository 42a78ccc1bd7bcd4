// Name checks: nothing a package names may lead outside the target folder.
#include "names.h"

#include <vector>

namespace viewer {

bool SafeRelativePath(const std::string& name, std::string* path, std::string* why) {
  auto refuse = [&](const char* reason) {
    *why = "unsafe name '" + name + "': " + reason;
    return false;
  };
  if (name.empty()) return refuse("empty");
  if (name[0] == '\\' || name[0] == '/') return refuse("absolute path");
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return refuse("control character");
    if (c == ':') return refuse("drive or stream");
  }
  std::string trimmed = name;
  if (trimmed.back() == '\\' || trimmed.back() == '/') trimmed.pop_back();
  std::vector<std::string> parts(1);
  for (char c : trimmed) {
    if (c == '\\' || c == '/')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  path->clear();
  for (const std::string& part : parts) {
    if (part.empty()) return refuse("empty component");
    if (part.find_first_not_of(". ") == std::string::npos)
      return refuse("'.' or '..' component");  // Windows also drops trailing dots and spaces
    if (!path->empty()) *path += '/';
    *path += part;
  }
  return true;
}

}  // namespace viewer
