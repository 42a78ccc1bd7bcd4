// The source tree walker: a folder's whole tree as directory and file
// records, named by their short-form paths relative to SrcDir.
#include <cstring>

#include "frame/frame.h"
#include "package/package.h"
#include "package/tree.h"

namespace {

const char kCouldNotOpen[] = "Could not open file";
const char kCanNotOpen[] = "Can not open file";

// dir, a '\' unless dir ends in one, then name, into a kPathSize buffer.
// 0 (and the "Could not open file" box with what fits) when it does not fit.
int EntryPath(char* out, const char* dir, const char* name) {
  if (MakePath(out, kPathSize, nullptr, dir, name, nullptr) < kPathSize) return 1;
  plat::ShowMessage(out, kCouldNotOpen);
  return 0;
}

// Replaces p by its short form in place; keeps p when there is none.
void ShortenInPlace(char* p) {
  char shortForm[kPathSize];
  uint32_t n = plat::ShortPath(p, shortForm, kPathSize);
  if (n > 0 && n < kPathSize) std::memcpy(p, shortForm, n + 1);
}

// p without as many leading characters as SrcDir has.
const char* RelativeToSrcDir(const char* p) {
  size_t prefix = std::strlen(SrcDir);
  return prefix <= std::strlen(p) ? p + prefix : p + std::strlen(p);
}

// Writes the directory record of sub (below dir) and walks it; 0 on failure.
int AppendFolder(plat::FileHandle out, const char* dir, const char* name) {
  char p[kPathSize];
  if (!EntryPath(p, dir, name)) return 0;
  size_t len = std::strlen(p);
  if (p[len - 1] != '\\') {
    if (len + 1 >= kPathSize) {
      plat::ShowMessage(p, kCouldNotOpen);
      return 0;
    }
    p[len] = '\\';
    p[len + 1] = '\0';
  }
  ShortenInPlace(p);
  const char* rel = RelativeToSrcDir(p);
  uint16_t relLen = static_cast<uint16_t>(std::strlen(rel));
  if (!WriteU32(out, 0) || !WriteU16(out, relLen) || !WriteAll(out, rel, relLen)) return 0;
  if (!AppendTree(out, p)) {
    plat::ShowMessage(p, kCanNotOpen);
    return 0;
  }
  return 1;
}

// Appends the file name (in dir) as a record; 0 on failure.
int AppendTreeFile(plat::FileHandle out, const char* dir, const char* name) {
  char p[kPathSize];
  if (!EntryPath(p, dir, name)) return 0;
  ShortenInPlace(p);
  return AppendFile(out, RelativeToSrcDir(p), 0, kKindPlain);
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

int AppendTree(plat::FileHandle out, const char* dir) {
  char pattern[kPathSize];
  if (!EntryPath(pattern, dir, "*.*")) return 0;

  plat::FindData entry;
  plat::FindHandle h = plat::FindFirst(pattern, &entry);
  if (!h) return 1;  // missing, empty or unlistable: nothing to append

  int result = 1;
  do {
    if (entry.attributes & plat::kAttrDirectory) {
      if (IsDotEntry(entry.name)) continue;
      result = AppendFolder(out, dir, entry.name);
    } else {
      result = AppendTreeFile(out, dir, entry.name);
    }
  } while (result && plat::FindNext(h, &entry));
  plat::FindEnd(h);
  return result;
}
