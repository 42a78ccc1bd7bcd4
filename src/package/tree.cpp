// The source tree walker: a folder's whole tree as directory and file
// records, named by their short-form paths relative to SrcDir.
//
// What it takes, skips and follows is the walk's rules (walk_rules.h), as
// for the long build and mailpack. Its own part: records in listing order;
// a link to nothing is a file that cannot be opened and stops the walk with
// its box, as does an entry whose name the platform cannot name (a POSIX
// name holding '\'), which no listing shows; a real folder is walked
// whatever order the listing gives its links in.
#include <cstring>

#include "frame/frame.h"
#include "frame/temporaries.h"
#include "package/package.h"
#include "package/tree.h"
#include "walk_rules.h"

namespace {

const char kCouldNotOpen[] = "Could not open file";
const char kCanNotOpen[] = "Can not open file";

// The identities of the folders walked so far: an open-addressed table that
// doubles when half full.
struct FolderSet {
  plat::FileId* slots;
  size_t size;  // a power of two, or 0 before the first insertion
  size_t used;
};

struct Walk {
  SkipFiles skip;
  FolderSet folders;
  plat::FileId root;  // SrcDir's identity
  int haveRoot;
  uint8_t* copyBuffer;  // one for every file opened by its real names; may be null
};

size_t SlotOf(const plat::FileId& id, size_t size) {
  uint64_t h = id.index * 0x9E3779B97F4A7C15ull ^ id.volume;
  return static_cast<size_t>(h ^ (h >> 29)) & (size - 1);
}

// An empty slot is all ones, which no identity the platform gives is.
bool IsEmptySlot(const plat::FileId& id) { return id.volume == ~0ull && id.index == ~0ull; }

plat::FileId* NewSlots(size_t size) {
  if (size > SIZE_MAX / sizeof(plat::FileId)) return nullptr;
  plat::FileId* slots = static_cast<plat::FileId*>(plat::Alloc(size * sizeof(plat::FileId)));
  if (slots) std::memset(slots, 0xFF, size * sizeof(plat::FileId));
  return slots;
}

void PutSlot(plat::FileId* slots, size_t size, const plat::FileId& id) {
  size_t i = SlotOf(id, size);
  while (!IsEmptySlot(slots[i])) i = (i + 1) & (size - 1);
  slots[i] = id;
}

// 1 when id is in the set.
int HasFolder(const FolderSet* set, const plat::FileId& id) {
  if (set->size == 0) return 0;
  for (size_t i = SlotOf(id, set->size); !IsEmptySlot(set->slots[i]); i = (i + 1) & (set->size - 1))
    if (set->slots[i] == id) return 1;
  return 0;
}

// Adds id; 1 when it is new, 0 when it was there already, -1 when the table
// cannot grow.
int AddFolder(FolderSet* set, const plat::FileId& id) {
  if (HasFolder(set, id)) return 0;
  if ((set->used + 1) * 2 > set->size) {
    size_t grown = set->size ? set->size * 2 : 64;
    plat::FileId* slots = NewSlots(grown);
    if (!slots) return -1;
    for (size_t i = 0; i < set->size; ++i)
      if (!IsEmptySlot(set->slots[i])) PutSlot(slots, grown, set->slots[i]);
    plat::Free(set->slots);
    set->slots = slots;
    set->size = grown;
  }
  PutSlot(set->slots, set->size, id);
  ++set->used;
  return 1;
}

// Records the folder at path as walked; 0 only when the table cannot grow.
// A folder whose identity cannot be had is not recorded (listing it will tell).
int RecordFolder(Walk* walk, const char* path) {
  SavedError saved = SaveError();
  plat::FileId id;
  int ok = 1;
  if (plat::PathIdentity(path, &id)) ok = AddFolder(&walk->folders, id) >= 0;
  RestoreError(saved);
  return ok;
}

enum FolderVisit { kVisitWalk, kVisitSkip, kVisitFailed };

bool IdentityOf(const char* path, plat::FileId* id) { return plat::PathIdentity(path, id); }

// Whether the folder at path (ending in '\'), a link when isLink, below a
// followed link when viaLink, is walked; a folder walked is recorded.
FolderVisit VisitFolder(Walk* walk, const char* path, bool isLink, bool viaLink) {
  if (isLink || viaLink) {
    SavedError saved = SaveError();
    plat::FileId id;
    bool inside = isLink && walk->haveRoot && walk_rules::TargetInsideTree(path, walk->root, IdentityOf);
    bool seen = !inside && plat::PathIdentity(path, &id) && HasFolder(&walk->folders, id);
    RestoreError(saved);
    if (walk_rules::VisitFolder(isLink || viaLink, isLink, inside, seen) != walk_rules::Visit::kWalk)
      return kVisitSkip;
  }
  return RecordFolder(walk, path) ? kVisitWalk : kVisitFailed;
}

// dir, a '\' unless dir ends in one, then name, into a kPathSize buffer.
// 0 (and the "Could not open file" box with what fits) when it does not fit.
int EntryPath(char* out, const char* dir, const char* name) {
  if (MakePath(out, kPathSize, nullptr, dir, name, nullptr) < kPathSize) return 1;
  plat::ShowMessage(out, kCouldNotOpen);
  return 0;
}

// Replaces p by its short form in place; keeps p when there is none. 1 when
// p is now its short form.
int ShortenInPlace(char* p) {
  char shortForm[kPathSize];
  uint32_t n = plat::ShortPath(p, shortForm, kPathSize);
  if (n == 0 || n >= kPathSize) return 0;
  std::memcpy(p, shortForm, n + 1);
  return 1;
}

// Replaces p, dir (its own short form) and the entry's name, by its short
// form, as ShortenInPlace would, from what the listing gave: the entry's
// alternate name, or the name itself where it has none (a short name, or one
// that no short form holds, which ShortenInPlace keeps too). Spares a
// resolution of the whole path per file.
void ShortenListed(char* p, const char* dir, const plat::FindData& entry) {
  if (entry.shortName[0] == '\0') return;
  char shortForm[kPathSize];
  if (MakePath(shortForm, kPathSize, nullptr, dir, entry.shortName, nullptr) < kPathSize)
    std::memcpy(p, shortForm, std::strlen(shortForm) + 1);
}

// p without as many leading characters as SrcDir has.
const char* RelativeToSrcDir(const char* p) {
  size_t prefix = std::strlen(SrcDir);
  return prefix <= std::strlen(p) ? p + prefix : p + std::strlen(p);
}

// A folder as the walk holds it: the path its records and messages name
// (short, when isShort: its own short form) and, where known, the same folder
// by its real names (longPath, else empty), which opens its files without
// resolving a short form per file.
struct WalkedFolder {
  const char* path;
  const char* longPath;
  bool isShort;
};

int WalkFolder(plat::FileHandle out, const WalkedFolder& dir, bool viaLink, Walk* walk);

// Writes the directory record of sub (below dir) and walks it; 0 on failure.
int AppendFolder(plat::FileHandle out, const WalkedFolder& dir, const char* name, bool isLink,
                 bool viaLink, Walk* walk) {
  char p[kPathSize];
  if (!EntryPath(p, dir.path, name)) return 0;
  size_t len = std::strlen(p);
  if (p[len - 1] != '\\') {
    if (len + 1 >= kPathSize) {
      plat::ShowMessage(p, kCouldNotOpen);
      return 0;
    }
    p[len] = '\\';
    p[len + 1] = '\0';
  }
  FolderVisit visit = VisitFolder(walk, p, isLink, viaLink);
  if (visit == kVisitSkip) return 1;  // taken under its own path, or already
  if (visit == kVisitFailed) return 0;
  char longPath[kPathSize];
  longPath[0] = '\0';
  if (dir.longPath[0] != '\0') {
    size_t n = MakePath(longPath, kPathSize, nullptr, dir.longPath, name, nullptr);
    if (n + 1 < kPathSize) {
      longPath[n] = '\\';
      longPath[n + 1] = '\0';
    } else {
      longPath[0] = '\0';  // its files are opened by their short forms instead
    }
  }
  WalkedFolder sub = {p, longPath, false};
  sub.isShort = ShortenInPlace(p) != 0;
  const char* rel = RelativeToSrcDir(p);
  uint16_t relLen = static_cast<uint16_t>(std::strlen(rel));
  if (!WriteU32(out, 0) || !WriteU16(out, relLen) || !WriteAll(out, rel, relLen)) return 0;
  if (!WalkFolder(out, sub, viaLink || isLink, walk)) {
    plat::ShowMessage(p, kCanNotOpen);
    return 0;
  }
  return 1;
}

// Appends the listed file (in dir) as a record; 0 on failure. Its short form
// is made once: past SrcDir, the name stored, and the path its messages name.
// The file is opened by its real names where they are known; one that does
// not open so is taken by its short form, which names what fails.
int AppendTreeFile(plat::FileHandle out, const WalkedFolder& dir, const plat::FindData& entry,
                   const Walk* walk) {
  char p[kPathSize];
  if (!EntryPath(p, dir.path, entry.name)) return 0;
  if (dir.isShort)
    ShortenListed(p, dir.path, entry);
  else
    ShortenInPlace(p);
  char longPath[kPathSize];
  if (dir.longPath[0] != '\0' &&
      MakePath(longPath, kPathSize, nullptr, dir.longPath, entry.name, nullptr) < kPathSize) {
    uint64_t size = 0;
    plat::FileHandle in = plat::OpenReadSized(longPath, &size);
    if (in != plat::kInvalidFile)
      return AppendOpenedFile(out, in, size, p, RelativeToSrcDir(p), kKindPlain, &walk->skip,
                              walk->copyBuffer);
  }
  return AppendNamedFile(out, p, RelativeToSrcDir(p), kKindPlain, &walk->skip);
}


int WalkFolder(plat::FileHandle out, const WalkedFolder& dir, bool viaLink, Walk* walk) {
  char pattern[kPathSize];
  if (!EntryPath(pattern, dir.path, "*.*")) return 0;
  if (!RefuseUnnamable(dir.path, 0, dir.path)) return 0;

  plat::FindData entry;
  plat::FindHandle h = plat::FindFirst(pattern, &entry);
  if (!h) return 1;  // missing, empty or unlistable: nothing to append

  int result = 1;
  do {
    switch (walk_rules::Classify(entry.name, entry.attributes)) {
      case walk_rules::Listed::kDots:
      case walk_rules::Listed::kDevice:
        break;
      case walk_rules::Listed::kFolder:
      case walk_rules::Listed::kFolderLink:
        result = AppendFolder(out, dir, entry.name,
                              (entry.attributes & plat::kAttrReparsePoint) != 0, viaLink, walk);
        break;
      case walk_rules::Listed::kLinkToNothing:  // its open fails: the box names it
      case walk_rules::Listed::kFile:
        result = AppendTreeFile(out, dir, entry, walk);
        break;
    }
  } while (result && plat::FindNext(h, &entry));
  SavedError saved = SaveError();
  plat::FindEnd(h);
  RestoreError(saved);
  return result;
}

// The identity of what path names, added to skip when there is one.
void SkipPath(SkipFiles* skip, const char* path) {
  SavedError saved = SaveError();
  if (path[0] != '\0' && plat::PathIdentity(path, &skip->ids[skip->count])) ++skip->count;
  RestoreError(saved);
}

}  // namespace

int AppendTree(plat::FileHandle out, const char* dir, const char* longDir) {
  Walk walk;
  std::memset(&walk, 0, sizeof walk);
  SavedError saved = SaveError();
  if (plat::FileIdentity(out, &walk.skip.ids[0])) walk.skip.count = 1;
  RestoreError(saved);
  SkipPath(&walk.skip, DestDir);
  saved = SaveError();
  walk.haveRoot = plat::PathIdentity(dir, &walk.root);
  RestoreError(saved);
  if (!RecordFolder(&walk, dir)) return 0;
  // The folders below are walked by their short forms; SrcDir is one too,
  // unless a caller gave another form of it.
  char shortForm[kPathSize];
  saved = SaveError();
  uint32_t n = plat::ShortPath(dir, shortForm, kPathSize);
  RestoreError(saved);
  WalkedFolder root = {dir, longDir ? longDir : "", false};
  root.isShort = n > 0 && n < kPathSize && std::strcmp(shortForm, dir) == 0;
  // Without it each file has a buffer of its own, as AppendFile's.
  saved = SaveError();
  walk.copyBuffer = static_cast<uint8_t*>(plat::Alloc(kCopyBlock));
  RestoreError(saved);
  int result = WalkFolder(out, root, false, &walk);
  plat::Free(walk.copyBuffer);
  plat::Free(walk.folders.slots);
  return result;
}

int RefuseUnnamable(const char* folder, int wholeTree, const char* shown) {
  char name[kPathSize];
  SavedError saved = SaveError();
  uint32_t n = plat::UnnamableEntry(folder, wholeTree != 0, name, kPathSize);
  RestoreError(saved);
  if (n == 0) return 1;
  char p[kPathSize];
  if (n >= kPathSize || MakePath(p, kPathSize, nullptr, shown, name, nullptr) >= kPathSize)
    CopyPath(p, shown);  // what fits names the folder
  plat::SetLastError(0);  // no system call failed: the name is the reason
  plat::ShowMessage(p, kCouldNotOpen);
  return 0;
}
