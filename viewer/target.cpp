#include "target.h"

#include <cstring>

#include "zipread.h"

namespace viewer {

namespace {

// The reason of the last failed platform call, for a message.
std::string Reason() { return plat::ErrorText(); }

// Why the component name inside folder could not be opened as a folder.
std::string FolderRefusal(plat::FolderHandle folder, const std::string& name, const std::string& shown,
                          const std::string& reason) {
  uint32_t attr = plat::AttributesIn(folder, name.c_str());
  if (attr != plat::kNoAttributes && (attr & plat::kAttrReparsePoint))
    return "refused: " + shown + " in the target is a link (links are never followed)";
  if (attr != plat::kNoAttributes && !(attr & plat::kAttrDirectory))
    return "a file is in the way of the folder " + shown;
  return "cannot create the folder " + shown + ": " + reason;
}

}  // namespace

Target::~Target() {
  Forget(0);
  if (ownsRoot_) plat::CloseFolder(root_);
}

void Target::Share(const Target& other) {
  Forget(0);
  if (ownsRoot_) plat::CloseFolder(root_);
  root_ = other.root_;
  ownsRoot_ = false;
  dir_ = other.dir_;
  maxHeld_ = kMaxHeldShared;
  absent_.clear();
}

bool Target::Open(const std::string& dir, std::string* error) {
  dir_ = dir;
  root_ = plat::OpenFolder(dir.c_str());
  if (root_ == plat::kInvalidFolder) {
    *error = "cannot open the folder " + dir + ": " + Reason();
    return false;
  }
  return true;
}

void Target::Forget(size_t keep) {
  plat::CloseFolder(loose_);
  loose_ = plat::kInvalidFolder;
  while (held_.size() > keep) {
    plat::CloseFolder(held_.back().second);
    held_.pop_back();
  }
}

plat::FolderHandle Target::Parent(const std::string& rel, bool create, std::string* leaf,
                                  std::string* error) {
  // The folders of the last path stay open: files come folder by folder, so
  // the next one mostly reuses them all, and each was opened one component
  // at a time without following a link, as a fresh walk would.
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1)
    parts.push_back(rel.substr(start, slash - start));
  *leaf = rel.substr(start);
  if (create) {
    absent_.clear();
  } else if (!absent_.empty() && rel.size() > absent_.size() && rel.compare(0, absent_.size(), absent_) == 0 &&
             rel[absent_.size()] == '/') {
    plat::SetLastError(absentCode_);
    return plat::kInvalidFolder;
  }
  size_t same = 0;
  while (same < held_.size() && same < parts.size() && held_[same].first == parts[same]) ++same;
  Forget(same);
  plat::FolderHandle at = held_.empty() ? root_ : held_.back().second;
  for (size_t i = same; i < parts.size(); ++i) {
    plat::FolderHandle next = plat::OpenSubFolder(at, parts[i].c_str(), create);
    if (next == plat::kInvalidFolder) {
      int code = plat::LastError();
      if (!create && plat::IsNotFoundError(code)) {
        absent_.clear();
        for (size_t j = 0; j <= i; ++j) absent_ += (j ? "/" : "") + parts[j];
        absentCode_ = code;
      }
      if (error) {
        std::string shown = dir_;
        for (size_t j = 0; j <= i; ++j) shown += "/" + parts[j];
        *error = FolderRefusal(at, parts[i], shown, plat::ErrorText(code));
      }
      plat::SetLastError(code);
      return plat::kInvalidFolder;
    }
    // A deep path is walked as before past the held ones, so that no name
    // can hold more handles open than a fixed few.
    if (held_.size() < maxHeld_ && at != loose_) {
      held_.emplace_back(parts[i], next);
    } else {
      plat::CloseFolder(loose_);
      loose_ = next;
    }
    at = next;
  }
  return at;
}

bool Target::MakeFolder(const std::string& rel, std::string* error) {
  std::string leaf;
  plat::FolderHandle parent = Parent(rel + "/", true, &leaf, error);
  if (parent == plat::kInvalidFolder) return false;
  return true;
}

plat::FileHandle Target::CreateFile(const std::string& rel, bool force, std::string* error) {
  std::string leaf;
  plat::FolderHandle parent = Parent(rel, true, &leaf, error);
  if (parent == plat::kInvalidFolder) return plat::kInvalidFile;
  plat::FileHandle h = plat::CreateFileIn(parent, leaf.c_str(), force);
  if (h == plat::kInvalidFile) {
    std::string reason = Reason();
    uint32_t attr = plat::AttributesIn(parent, leaf.c_str());
    std::string shown = dir_ + "/" + rel;
    if (attr != plat::kNoAttributes && (attr & plat::kAttrDirectory) && !(attr & plat::kAttrReparsePoint))
      *error = "a folder is in the way of the file " + shown;
    else if (attr != plat::kNoAttributes && !force)
      *error = "refusing to overwrite " + shown + " (use --force)";
    else
      *error = "cannot create " + shown + ": " + reason;
  }
  return h;
}

void Target::RemoveFile(const std::string& rel) {
  // Inside its folder, held open without following a link: no path is
  // walked again, and the name goes to the system as it was made.
  std::string leaf;
  plat::FolderHandle parent = Parent(rel, false, &leaf, nullptr);
  if (parent != plat::kInvalidFolder && !leaf.empty()) plat::RemoveIn(parent, leaf.c_str());
}

uint32_t Target::Attributes(const std::string& rel, std::string* blocked) {
  std::string leaf, why;
  plat::FolderHandle parent = Parent(rel, false, &leaf, &why);
  if (parent == plat::kInvalidFolder) {
    // A missing folder on the way means nothing is there; anything else
    // in the way (a file, a link) is.
    if (plat::IsNotFoundError(plat::LastError())) return plat::kNoAttributes;
    if (blocked) *blocked = why;
    return plat::kAttrReparsePoint;
  }
  uint32_t attr = leaf.empty() ? plat::kAttrDirectory : plat::AttributesIn(parent, leaf.c_str());
  return attr;
}

plat::FileHandle Target::CreateBeside(const std::string& rel, std::string* tmpRel, std::string* error) {
  std::string leaf;
  plat::FolderHandle parent = Parent(rel, true, &leaf, error);
  if (parent == plat::kInvalidFolder) return plat::kInvalidFile;
  const std::string folder = rel.substr(0, rel.size() - leaf.size());
  plat::FileHandle h = plat::kInvalidFile;
  for (int n = 0; n < 100 && h == plat::kInvalidFile; ++n) {
    // Nothing is allocated once the file is made, before its caller hears of it.
    std::string made = BesideName(rel, n);
    const std::string name = made.substr(folder.size());
    h = plat::CreateFileIn(parent, name.c_str(), false);
    if (h != plat::kInvalidFile) *tmpRel = std::move(made);
    else if (plat::AttributesIn(parent, name.c_str()) == plat::kNoAttributes) break;  // not taken: a real failure
  }
  if (h == plat::kInvalidFile)
    *error = "cannot create a file beside " + dir_ + "/" + rel + ": " + Reason();
  return h;
}

bool Target::Replace(const std::string& tmpRel, const std::string& rel, std::string* error) {
  uint32_t attr = Attributes(rel);
  if (attr != plat::kNoAttributes && (attr & plat::kAttrDirectory) && !(attr & plat::kAttrReparsePoint)) {
    *error = "a folder is in the way of the file " + dir_ + "/" + rel;
    return false;
  }
  // tmpRel was made beside rel: one rename inside their folder, held open
  // without following a link; a link at rel is replaced itself, never what
  // it points at.
  std::string leaf;
  plat::FolderHandle parent = Parent(rel, false, &leaf, nullptr);
  const size_t folder = rel.size() - leaf.size();
  // A name from elsewhere is refused by the call as no name at all.
  const bool beside = tmpRel.size() > folder && tmpRel.compare(0, folder, rel, 0, folder) == 0;
  if (parent == plat::kInvalidFolder ||
      !plat::RenameIn(parent, beside ? tmpRel.c_str() + folder : "", leaf.c_str())) {
    *error = "cannot replace " + dir_ + "/" + rel + ": " + Reason();
    return false;
  }
  return true;
}

bool Target::SetModTime(const std::string& rel, int64_t unixSeconds) {
  std::string leaf;
  plat::FolderHandle parent = Parent(rel, false, &leaf, nullptr);
  if (parent == plat::kInvalidFolder) return false;
  bool ok = plat::SetModTimeIn(parent, leaf.c_str(), unixSeconds);
  return ok;
}

bool Target::FreeSpace(uint64_t* bytes) const { return plat::FreeSpace(dir_.c_str(), bytes); }

namespace {

// The length of s as the file system counts it: bytes, or on Windows UTF-16
// units (a UTF-8 lead byte is one, a four-byte one two; code-page bytes one each).
size_t Units(const std::string& s, bool windows) {
  if (!windows) return s.size();
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) == 0x80 ? 0 : c >= 0xF0 ? 2 : 1;
  return n;
}

}  // namespace

std::string LimitBase(const std::string& dir) {
  if (dir.empty()) return "";
  char full[4096];
  const uint32_t n = plat::FullPath(dir.c_str(), full, sizeof full);
  return n > 0 && n < sizeof full ? std::string(full) : dir;
}

bool FitsBelow(const std::string& base, const std::string& rel, std::string* why) {
  const bool windows = pack::HostNameRules() == pack::NameRules::kWindows;
  const size_t maxPart = 255, maxPath = windows ? 32767 : 4095;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/') continue;
    const size_t length = i - start;
    start = i + 1;
    // Bytes count at least as much as units: only a long one is measured.
    if (length <= maxPart) continue;
    const std::string part = rel.substr(start - 1 - length, length);
    if (Units(part, windows) > maxPart) {
      *why = "the name '" + part.substr(0, 40) + "...' in '" + rel.substr(0, 80) + "' is longer than the " +
             std::to_string(maxPart) + (windows ? " characters" : " bytes") + " a name may have there";
      return false;
    }
  }
  if (base.empty()) return true;
  if (base.size() + 1 + rel.size() > maxPath && Units(base, windows) + 1 + Units(rel, windows) > maxPath) {
    *why = "the path of '" + rel.substr(0, 80) + "...' below " + base + " is longer than the " +
           std::to_string(maxPath) + (windows ? " characters" : " bytes") + " a path may have there";
    return false;
  }
  return true;
}

bool FitsLimits(const std::string& dir, const std::string& rel, std::string* why) {
  return FitsBelow(LimitBase(dir), rel, why);
}

namespace {

// v (at least 0.5, below 2^53) with one decimal, as printf's "%.1f" gives
// it: v's exact binary value rounded to the nearest tenth, a tie to even.
// Made by hand, so that no formatter comes into the support module with it.
std::string OneDecimal(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);  // v = m * 2^(exponent - 1075), m of 53 bits
  const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int shift = 1075 - static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t x = m * 10;  // 10v = x / 2^shift, x < 2^57
  uint64_t tenths = x;
  if (shift > 0 && shift < 64) {
    const uint64_t rest = x & ((uint64_t{1} << shift) - 1), half = uint64_t{1} << (shift - 1);
    tenths = x >> shift;
    if (rest > half || (rest == half && (tenths & 1))) ++tenths;
  } else if (shift >= 64) {
    tenths = 0;
  }
  char text[24];
  char* at = text + sizeof text;
  *--at = '\0';
  *--at = static_cast<char>('0' + tenths % 10);
  *--at = '.';
  for (uint64_t whole = tenths / 10; at == text + sizeof text - 3 || whole > 0; whole /= 10)
    *--at = static_cast<char>('0' + whole % 10);
  return at;
}

}  // namespace

std::string HumanSize(uint64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes) / 1000.0;
  size_t u = 0;
  while (v >= 999.95 && u + 1 < sizeof units / sizeof units[0]) {
    v /= 1000.0;
    ++u;
  }
  return OneDecimal(v) + " " + units[u];
}

}  // namespace viewer
