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
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
      },
      &names);
  return names;
}

std::string SpecialFileKind(const std::string& path) { return plat::SpecialFileKind(path.c_str()); }

}  // namespace mailpack
