// Turning the request's names into sources.
#include "gather.h"

#include <cstring>
#include <unordered_map>

#include "pack.h"
#include "platform.h"

namespace pack {

namespace {

constexpr int kMaxDepth = 128;  // a link that loops back must not recurse forever

bool IsWild(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool IsDotEntry(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

bool Takes(uint32_t attr, uint32_t mask) {
  bool hidden = (attr & plat::kAttrHidden) != 0, system = (attr & plat::kAttrSystem) != 0;
  if (!hidden && !system) return (mask & kTakeNormal) != 0;
  return (!hidden || (mask & kTakeHidden)) && (!system || (mask & kTakeSystem));
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || plat::IsSeparator(folder.back()) || folder.back() == ':') return folder + name;
  return folder + "/" + name;
}

struct Walk {
  bool recurse;
  uint32_t mask;
  const std::string& exclude;
  std::vector<Source>* out;

  void AddFile(const std::string& path, const std::string& rel, int64_t modTime) {
    std::string entry = CleanEntryName(rel);
    if (entry.empty() || (!exclude.empty() && FullPathOf(path) == exclude)) return;
    out->push_back(Source{path, entry, false, modTime});
  }

  uint32_t AddTree(const std::string& path, const std::string& rel, int64_t modTime, int depth) {
    if (depth > kMaxDepth) return kErrTooLarge;
    std::string entry = CleanEntryName(rel);
    if (!entry.empty()) out->push_back(Source{path, entry + "/", true, modTime});
    // The listing is a snapshot; take it whole before going deeper.
    std::vector<plat::FindData> children;
    plat::FindData fd;
    plat::FindHandle h = plat::FindFirst(Join(path, "*.*").c_str(), &fd);
    if (!h) return kErrRead;
    do {
      if (!IsDotEntry(fd.name) && Takes(fd.attributes, mask)) children.push_back(fd);
    } while (plat::FindNext(h, &fd));
    plat::FindEnd(h);
    for (const plat::FindData& c : children) {
      std::string childPath = Join(path, c.name), childRel = rel + "/" + c.name;
      if (c.attributes & plat::kAttrDirectory) {
        uint32_t rc = AddTree(childPath, childRel, c.modTime, depth + 1);
        if (rc != kOk) return rc;
      } else {
        AddFile(childPath, childRel, c.modTime);
      }
    }
    return kOk;
  }

  uint32_t AddName(std::string name) {
    // "dir\" names the folder dir; a root keeps its separator.
    while (name.size() > 1 && plat::IsSeparator(name.back()) &&
           !(name.size() == 3 && name[1] == ':'))
      name.pop_back();
    size_t cut = name.size();
    while (cut > 0 && !plat::IsSeparator(name[cut - 1]) && name[cut - 1] != ':') --cut;
    const std::string folder = name.substr(0, cut), last = name.substr(cut);

    if (!IsWild(last)) {
      uint32_t attr = plat::PathAttributes(name.c_str());
      if (attr == plat::kNoAttributes) return kErrNotFound;
      int64_t modTime = 0;
      plat::PathModTime(name.c_str(), &modTime);
      if (!(attr & plat::kAttrDirectory)) {
        AddFile(name, last, modTime);
        return kOk;
      }
      return recurse ? AddTree(name, last.empty() ? "" : last, modTime, 0) : kOk;
    }

    plat::FindData fd;
    plat::FindHandle h = plat::FindFirst(name.c_str(), &fd);
    if (!h) return kErrNotFound;
    std::vector<plat::FindData> matched;
    do {
      if (!IsDotEntry(fd.name) && Takes(fd.attributes, mask)) matched.push_back(fd);
    } while (plat::FindNext(h, &fd));
    plat::FindEnd(h);
    if (matched.empty()) return kErrNotFound;
    for (const plat::FindData& m : matched) {
      std::string path = folder + m.name;
      if (!(m.attributes & plat::kAttrDirectory)) {
        AddFile(path, m.name, m.modTime);
      } else if (recurse) {
        uint32_t rc = AddTree(path, m.name, m.modTime, 0);
        if (rc != kOk) return rc;
      }
    }
    return kOk;
  }
};

}  // namespace

std::string EntryKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

std::string FullPathOf(const std::string& path) {
  std::vector<char> buf(1024);
  for (int tries = 0; tries < 3; ++tries) {
    uint32_t n = plat::FullPath(path.c_str(), buf.data(), static_cast<uint32_t>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(n);
  }
  return "";
}

std::string CleanEntryName(const std::string& path) {
  std::string s = path;
  for (char& c : s)
    if (c == '\\') c = '/';
  if (s.size() >= 2 && s[1] == ':' &&
      ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')))
    s.erase(0, 2);
  bool folder = !s.empty() && s.back() == '/';
  std::string out;
  size_t i = 0;
  while (i <= s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (!part.empty() && part != "." && part != "..") {
      if (!out.empty()) out += '/';
      out += part;
    }
    i = j + 1;
  }
  if (folder && !out.empty()) out += '/';
  return out;
}

uint32_t GatherSources(const char* const* names, size_t count, bool recurse, uint32_t mask,
                       const std::string& exclude, std::vector<Source>* out) {
  std::vector<Source> all;
  Walk walk{recurse, mask, exclude, &all};
  for (size_t i = 0; i < count; ++i) {
    uint32_t rc = walk.AddName(names[i]);
    if (rc != kOk) return rc;
  }
  std::unordered_map<std::string, size_t> lastOf;
  for (size_t i = 0; i < all.size(); ++i) lastOf[EntryKey(all[i].entry)] = i;
  out->clear();
  for (size_t i = 0; i < all.size(); ++i)
    if (lastOf[EntryKey(all[i].entry)] == i) out->push_back(std::move(all[i]));
  return kOk;
}

}  // namespace pack
