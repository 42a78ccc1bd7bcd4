/*
 * Turns the platform layer's answers into the strings and lists that mailpack shows or tests, with
 * the native separator deciding how '/' and '\\' are treated.
 */
#include "host_os.h"

namespace mailpack {

const char* SummaryArrow() { return plat::TerminalTakesUtf8() ? "\xE2\x86\x92" : "->"; }

std::string NativePath(std::string path) {
  const char native = plat::NativeSeparator();
  const char other = native == '/' ? '\\' : '/';
  for (char& c : path)
    if (c == other) c = native;
  return path;
}

std::vector<std::string> NamesWithBackslash(const std::string& folder) {
  std::vector<std::string> names;
  plat::ForEachNameWithBackslash(
      folder.c_str(),
      [](const char* name, void* context) {
        // The lambda captures nothing, so the vector reaches it through the context pointer.
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
      },
      &names);
  return names;
}

bool NamedWithBackslash(const std::string& path) {
  if (plat::NativeSeparator() != '/') return false;
  size_t cut = path.find_last_of('/');
  const std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
  if (name.find('\\') == std::string::npos) return false;
  // The folder to list: "." for a bare name, "/" for an entry of the root, else all before the
  // last '/'.
  const std::string folder = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  // Only a real entry counts; a path merely typed with '\\' as separator gives false.
  for (const std::string& n : NamesWithBackslash(folder))
    if (n == name) return true;
  return false;
}

std::string SpecialFileKind(const std::string& path) { return plat::SpecialFileKind(path.c_str()); }

}  // namespace mailpack
