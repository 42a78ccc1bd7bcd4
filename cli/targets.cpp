#include "targets.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Tralvo32.h"
#include "platform.h"
#include "values.h"

#ifndef TRALVO_TARGET
#error "the build names the native target (TRALVO_TARGET)"
#endif

namespace mailpack {

namespace {

const char* const kCompanions[] = {"expvw32.exe", "expvw.exe", "unpack.dll", "lzexpand.dlx"};

bool IsFolder(const std::string& path) {
  uint32_t a = plat::PathAttributes(path.c_str());
  return a != plat::kNoAttributes && (a & plat::kAttrDirectory);
}

bool IsFile(const std::string& path) {
  uint32_t a = plat::PathAttributes(path.c_str());
  return a != plat::kNoAttributes && !(a & plat::kAttrDirectory);
}

// folder ends in a separator and holds all four companions.
bool HoldsCompanions(const std::string& folder) {
  for (const char* name : kCompanions)
    if (!IsFile(folder + name)) return false;
  return true;
}

// path without "." and ".." components, as the platform spells it in full.
std::string Clean(const std::string& path) {
  char buf[4096];
  uint32_t n = plat::FullPath(path.c_str(), buf, sizeof buf);
  return n == 0 || n >= sizeof buf ? path : std::string(buf, n);
}

std::string LibraryFolder() {
  char lib[kMaxValue + 1];
  uint32_t n = plat::ModulePath(reinterpret_cast<const void*>(&MakeEXE32), lib, sizeof lib);
  if (n == 0 || n >= sizeof lib) return "";
  return FolderOf(std::string(lib, n));
}

// The build trees beside the one lib is the output folder of (lib is
// <tree>/out/, and <tree> holds CMakeCache.txt): the presets' own first,
// then the others in listing order, never the sanitizer builds (their
// companions need the sanitizer's runtime). None when lib is not in a
// build tree.
std::vector<std::string> SiblingTrees(const std::string& lib) {
  std::vector<std::string> trees;
  if (!IsFile(lib + "../CMakeCache.txt")) return trees;
  const std::string parent = lib + "../../";
  static const char* const kFirst[] = {"win32", "linux", "linux32", "run", "companions-windows",
                                       "companions-linux", "companions-linux32"};
  for (const char* name : kFirst) trees.push_back(parent + name + "/");
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst((parent + "*").c_str(), &d);
  if (!h) return trees;
  do {
    const std::string name = d.name;
    if (name == "." || name == ".." || name == "asan" || name == "fuzz" ||
        !(d.attributes & plat::kAttrDirectory) ||
        std::find(std::begin(kFirst), std::end(kFirst), name) != std::end(kFirst))
      continue;
    trees.push_back(parent + name + "/");
  } while (plat::FindNext(h, &d));
  plat::FindEnd(h);
  return trees;
}

}  // namespace

Target NativeTarget() {
  Target t = Target::kLinux;
  ParseTarget(TRALVO_TARGET, &t);
  return t;
}

std::string CompanionFolderIn(const std::string& lib, Target t) {
  return lib + "companions/" + TargetName(t) + "/";
}

bool FindCompanions(Target t, std::string* folder, std::string* error) {
  folder->clear();
  if (t == NativeTarget()) return true;
  const std::string lib = LibraryFolder();
  std::vector<std::string> candidates;
  if (!lib.empty()) {
    candidates.push_back(CompanionFolderIn(lib, t));
    for (const std::string& tree : SiblingTrees(lib))
      candidates.push_back(CompanionFolderIn(tree + "out/", t));
  }
  for (const std::string& c : candidates) {
    if (!IsFolder(c) || !HoldsCompanions(c)) continue;
    std::string full = Clean(c);
    if (!full.empty() && !plat::IsSeparator(full.back())) full += '/';
    if (full.size() + 12 > kMaxValue) continue;  // the library joins the longest name to it
    *folder = full;
    return true;
  }
  const std::string name = TargetName(t);
  *error = "--for " + name + ": the " + TargetShownName(t) +
           " viewer and support files are not here (looked in " +
           (lib.empty() ? "companions/" + name + "/ beside the library"
                        : CompanionFolderIn(lib, t)) +
           " and the build trees beside it); in the source tree, 'scripts/companions " + name +
           "' makes them";
  return false;
}

}  // namespace mailpack
