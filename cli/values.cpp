/*
 * Makes given paths absolute and holds them to a length limit. PrepareValue calls Absolute first
 * and then measures the full path, not the text given. IsAbsolutePath and JoinPath look at the
 * text alone.
 */
#include "values.h"

#include <vector>

#include "platform.h"

namespace mailpack {

namespace {

std::string TooLong(const char* what, const std::string& value, size_t limit) {
  return std::string(what) + ": '" + value + "' is " + std::to_string(value.size()) +
         " characters long; at most " + std::to_string(limit) + " fit";
}

}  // namespace

bool Absolute(const std::string& path, std::string* out) {
  std::vector<char> buf(kMaxValue + 1);
  for (int tries = 0; tries < 3; ++tries) {
    uint32_t n = plat::FullPath(path.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n == 0) return false;
    if (n < buf.size()) {
      out->assign(buf.data(), n);
      return true;
    }
    // n is taken as the size needed for the next try; after three tries the path counts as failed.
    buf.resize(n);
  }
  return false;
}

bool PrepareValue(const char* what, const std::string& given, size_t limit, std::string* out,
                  std::string* error) {
  if (!Absolute(given, out)) {
    // Windows' 8-bit path calls refuse names past their limit, which is ours.
    *error = given.size() > limit
                 ? TooLong(what, given, limit)
                 : std::string(what) + ": cannot make an absolute path of '" + given + "'";
    return false;
  }
  // A short relative path can still fail here, because the current folder's length is now part of
  // it.
  if (out->size() > limit) {
    *error = TooLong(what, *out, limit);
    return false;
  }
  return true;
}

bool IsAbsolutePath(const std::string& path) {
  if (path.empty()) return false;
  if (plat::IsSeparator(path[0])) return true;
  char c = path[0];
  bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return path.size() >= 2 && letter && path[1] == ':';
}

// An empty folder returns name unchanged, so no leading separator makes it a root path; "/tmp" and
// "/tmp/" both join "a" as "/tmp/a".
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return plat::IsSeparator(folder.back()) ? folder + name : folder + "/" + name;
}

}  // namespace mailpack
