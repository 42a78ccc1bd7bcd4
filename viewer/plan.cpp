#include "plan.h"

#include <algorithm>
#include <map>
#include <set>

#include "bytes.h"
#include "names.h"
#include "zipread.h"

namespace viewer {

namespace {

// Paths that one file system takes for the same: Windows ignores ASCII case.
std::string Key(const std::string& path) {
  return pack::HostNameRules() == pack::NameRules::kWindows ? plat::AsciiLower(path) : path;
}

// path with " (k)" before the extension of its last component, as mailpack
// names a second file of one name: "sub/A.txt" -> "sub/A (2).txt".
std::string Numbered(const std::string& path, int k) {
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= start) dot = path.size();
  return path.substr(0, dot) + " (" + std::to_string(k) + ")" + path.substr(dot);
}

}  // namespace

bool PlanNames(std::vector<PlanItem>* items, std::vector<std::string>* notices, std::string* error) {
  for (PlanItem& it : *items) {
    if (!SafeRelativePath(it.stored, &it.path, error, &it.renamed)) return false;
    std::string why;
    if (!FitsLimits("", it.path, &why)) {
      *error = "unsafe name: " + why;
      return false;
    }
  }

  // The later of two items on one path wins, as when an archive is updated.
  // Names that differ only in case are two files, though a target that
  // ignores case takes them for one: there the later is numbered.
  // Whatever is in taken has its folders there too, so a walk up a path
  // stops at the first folder already in.
  // Where case counts, a path is its own key and only one of a path is kept:
  // nothing needs numbering.
  const bool folds = pack::HostNameRules() == pack::NameRules::kWindows;
  // later[i]: the item that replaces item i (i itself when none does).
  std::vector<size_t> later(items->size());
  {
    std::vector<size_t> byPath(items->size());
    for (size_t i = 0; i < byPath.size(); ++i) byPath[i] = i;
    std::stable_sort(byPath.begin(), byPath.end(),
                     [&](size_t a, size_t b) { return (*items)[a].path < (*items)[b].path; });
    for (size_t n = byPath.size(); n-- > 0;) {
      const bool same = n + 1 < byPath.size() && (*items)[byPath[n]].path == (*items)[byPath[n + 1]].path;
      later[byPath[n]] = same ? later[byPath[n + 1]] : byPath[n];
    }
  }
  std::set<std::string> taken, folderPaths;
  for (size_t i = 0; i < items->size(); ++i) {
    const PlanItem& it = (*items)[i];
    if (folds) taken.insert(Key(it.path));
    for (size_t slash = it.path.rfind('/'); slash != std::string::npos && slash > 0;
         slash = it.path.rfind('/', slash - 1)) {
      std::string folder = it.path.substr(0, slash);
      if (folds) taken.insert(Key(folder));
      if (!folderPaths.insert(std::move(folder)).second) break;
    }
    if (it.folder) folderPaths.insert(it.path);
  }
  std::map<std::string, std::string> folderOfKey;
  if (folds)
    for (const std::string& f : folderPaths) folderOfKey.emplace(Key(f), f);
  std::map<std::string, std::string> fileOfKey;  // a kept file's key: its path
  std::vector<PlanItem> kept;
  std::set<std::string> folders;  // with their folders, as taken
  for (size_t i = 0; i < items->size(); ++i) {
    PlanItem& it = (*items)[i];
    if (later[i] != i) {
      if (!it.folder || !(*items)[later[i]].folder)
        notices->push_back("left out '" + it.stored + "': a later entry has the same name");
      continue;
    }
    if (folds && !it.folder && !folderPaths.count(it.path)) {
      std::string key = Key(it.path);
      auto file = fileOfKey.find(key);
      auto folder = folderOfKey.find(key);
      const std::string* other = file != fileOfKey.end() ? &file->second
                                 : folder != folderOfKey.end() ? &folder->second : nullptr;
      if (other) {
        std::string numbered;
        for (int k = 2;; ++k) {
          numbered = Numbered(it.path, k);
          if (taken.insert(Key(numbered)).second) break;
        }
        notices->push_back("extracted '" + it.stored + "' as '" + numbered + "': '" + *other +
                           "' differs from it only in case, which this file system ignores");
        it.path = numbered;
        it.renamed = true;
      } else if (it.renamed) {
        notices->push_back("extracted '" + it.stored + "' as '" + it.path + "'");
      }
      fileOfKey.emplace(Key(it.path), it.path);
    } else if (it.renamed) {
      notices->push_back("extracted '" + it.stored + "' as '" + it.path + "'");
    }
    const std::string key = Key(it.path);
    if (it.folder) folders.insert(key);
    for (size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0; slash = key.rfind('/', slash - 1))
      if (!folders.insert(key.substr(0, slash)).second) break;
    kept.push_back(std::move(it));
  }
  for (const PlanItem& it : kept) {
    if (!it.folder && folders.count(Key(it.path))) {
      *error = "damaged archive: '" + it.path + "' is both a file and a folder";
      return false;
    }
  }
  *items = std::move(kept);
  return true;
}

uint64_t PlannedBytes(const std::vector<PlanItem>& items) {
  uint64_t sum = 0;
  for (const PlanItem& it : items)
    if (!it.folder) sum = it.size > UINT64_MAX - sum ? UINT64_MAX : sum + it.size;
  return sum;
}

std::string RoomRefusal(uint64_t need, uint64_t free) {
  return "refused: the files need " + HumanSize(need) + " and the target's volume has " +
         HumanSize(free) + " free; nothing was written";
}

bool CheckRoom(const std::vector<PlanItem>& items, Target* target, bool force, std::string* error) {
  const uint64_t need = PlannedBytes(items);
  uint64_t free = 0;
  if (need > 0 && target->FreeSpace(&free) && need > free) {
    *error = RoomRefusal(need, free);
    return false;
  }
  std::string why;
  const std::string base = LimitBase(target->Dir());
  for (const PlanItem& it : items) {
    if (FitsBelow(base, it.path, &why)) continue;
    *error = "refused: " + why + "; nothing was written";
    return false;
  }
  // A link or a file where a folder must be is refused even with force;
  // an existing file only without it.
  size_t existing = 0;
  std::string first;
  for (const PlanItem& it : items) {
    std::string blocked;
    uint32_t attr = target->Attributes(it.folder ? it.path + "/" : it.path, &blocked);
    if (attr == plat::kNoAttributes) continue;
    if (!blocked.empty()) {
      *error = blocked + "; nothing was written";
      return false;
    }
    if (!it.folder && (attr & plat::kAttrDirectory) && !(attr & plat::kAttrReparsePoint)) {
      *error = "a folder is in the way of the file " + target->Dir() + "/" + it.path + "; nothing was written";
      return false;
    }
    if (it.folder || force) continue;
    if (existing++ == 0) first = target->Dir() + "/" + it.path;
  }
  if (existing == 0) return true;
  *error = "refusing to overwrite " + first +
           (existing > 1 ? " and " + std::to_string(existing - 1) + " more" : std::string()) +
           " (use --force); nothing was written";
  return false;
}

void Tell(const std::vector<std::string>& notices, const ExtractCalls* calls) {
  if (!calls || !calls->notice) return;
  for (const std::string& n : notices) calls->notice(n.c_str(), calls->context);
}

void RestoreFolderTimes(const std::vector<PlanItem>& items, Target* target) {
  for (const PlanItem& it : items)
    if (it.folder && it.modTime) target->SetModTime(it.path, it.modTime);
}

}  // namespace viewer
