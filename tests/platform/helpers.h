// Small helpers shared by the platform tests.
#pragma once

#include <string>
#include <vector>

#include "platform.h"

namespace plat_test {

// The names FindFirst/FindNext give for pattern, in order.
inline std::vector<std::string> List(const std::string& pattern,
                                     std::vector<plat::FindData>* all = nullptr) {
  std::vector<std::string> names;
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst(pattern.c_str(), &d);
  if (!h) return names;
  do {
    names.push_back(d.name);
    if (all) all->push_back(d);
  } while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  return names;
}

// The short form of path, or "<none>" when there is none.
inline std::string Short(const std::string& path) {
  char buf[1024];
  uint32_t n = plat::ShortPath(path.c_str(), buf, sizeof buf);
  if (n == 0 || n >= sizeof buf) return "<none>";
  return std::string(buf, n);
}

// The whole content of path read through the platform, or "<unreadable>".
inline std::string ReadAll(const std::string& path) {
  plat::FileHandle h = plat::OpenRead(path.c_str());
  if (h == plat::kInvalidFile) return "<unreadable>";
  std::string text;
  char chunk[256];
  uint32_t got = 0;
  while (plat::ReadBytes(h, chunk, sizeof chunk, &got) && got > 0) text.append(chunk, got);
  plat::CloseFile(h);
  return text;
}

}  // namespace plat_test
