// The rules of a walk over the sources, written once for the three walkers:
// the library's (the short build's records), pack's gather (the long build's
// entries) and mailpack's scan (what the sender is told before a build).
// Each keeps its own order, records, boxes and patterns; what one takes,
// skips or follows, the others do too. Header only.
//
// Taken: regular files and folders.
// Skipped, and why:
// - "." and "..": the folder itself and its parent.
// - FIFOs, sockets and devices (kAttrDevice): reading one would block or
//   never end.
// - A link to nothing (kAttrReparsePoint and no kind of its own): there is
//   nothing to read. The long build leaves it out; the short build takes it
//   as the file it names, which cannot be opened and so stops the build with
//   its box; mailpack tells the sender which.
// - The build's own files, by identity, whatever name leads to them: the
//   package or archive being written, its temporaries and lock, DestDir, and
//   every file the process registered (plat::IsExcludedSource). Reading them
//   would pack a half-written file into itself.
// - A name the platform cannot address (POSIX: one holding '\'): listings
//   never show it; each walker names it (plat::UnnamableEntry) rather than
//   lose it in silence.
// Followed:
// - Every real folder (reached without a link) is walked, under its own path.
// - A folder link whose target lies outside the tree is followed; below it
//   (and at it) a folder whose identity was walked before is not walked
//   again, so nothing outside is packed twice and no link loops.
// - A folder link whose target lies inside the tree is not followed: the
//   target is packed under its own path. Inside means that walking up from
//   the target ("..", again and again) meets the tree's root before the root
//   of the file system.
#pragma once

#include <cstddef>
#include <cstring>

#include "platform.h"

namespace walk_rules {

// What a listed entry is to a walk, from its name and listed attributes.
enum class Listed { kDots, kDevice, kLinkToNothing, kFile, kFolder, kFolderLink };

inline Listed Classify(const char* name, uint32_t attributes) {
  if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return Listed::kDots;
  if (attributes & plat::kAttrDevice) return Listed::kDevice;
  if ((attributes & ~(plat::kAttrHidden | plat::kAttrReadOnly)) == plat::kAttrReparsePoint)
    return Listed::kLinkToNothing;
  if (!(attributes & plat::kAttrDirectory)) return Listed::kFile;
  return (attributes & plat::kAttrReparsePoint) ? Listed::kFolderLink : Listed::kFolder;
}

// Whether a folder met in a walk is walked.
enum class Visit { kWalk, kLinkIntoTree, kWalkedBefore };

// throughLink: the folder is a link or lies below a followed one; isLink: it
// is a link itself; insideTree: its target lies inside the tree (asked only
// of links); walkedBefore: a folder of its identity was walked already.
constexpr Visit VisitFolder(bool throughLink, bool isLink, bool insideTree, bool walkedBefore) {
  return isLink && insideTree ? Visit::kLinkIntoTree
         : throughLink && walkedBefore ? Visit::kWalkedBefore
                                       : Visit::kWalk;
}

// The identity of a path in the walker's own form; false when it has none.
using IdentityOf = bool (*)(const char* path, plat::FileId* id);

// True when the folder at path lies inside the tree whose root has the
// identity root: walking up from it meets root before the root of the file
// system. A path too deep to walk up from within kMaxPath counts as
// outside: it is followed once, which can neither loop nor lose a file.
inline bool TargetInsideTree(const char* path, const plat::FileId& root, IdentityOf identity) {
  constexpr size_t kMaxPath = 4096;
  char p[kMaxPath];
  size_t len = std::strlen(path);
  if (len + 1 > kMaxPath) return false;
  std::memcpy(p, path, len + 1);
  char sep = '/';  // the path's own separator, for the steps up
  for (size_t i = 0; i < len; ++i)
    if (plat::IsSeparator(p[i])) sep = p[i];
  plat::FileId id{};
  if (!identity(p, &id)) return false;
  for (;;) {
    if (id == root) return true;
    const bool ends = len > 0 && plat::IsSeparator(p[len - 1]);
    if (len + 4 >= kMaxPath) return false;
    if (!ends) p[len++] = sep;
    p[len++] = '.';
    p[len++] = '.';
    p[len] = '\0';
    plat::FileId parent{};
    if (!identity(p, &parent) || parent == id) return false;  // the file system's root
    id = parent;
  }
}

// True when id is one of the build's own files: one of the count in own, or
// one the process registered.
inline bool IsOwnFile(const plat::FileId& id, const plat::FileId* own, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (own[i] == id) return true;
  return plat::IsExcludedSource(id);
}

}  // namespace walk_rules
