// The folder a package is extracted into. Every file and folder is made
// relative to it one component at a time, and a link found there is never
// followed or written through, so nothing a package names lands outside.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace viewer {

class Target {
 public:
  Target() = default;
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Opens the existing folder dir (the one the user chose); false and why.
  bool Open(const std::string& dir, std::string* error);
  // Works below the folder other holds (opened, never walked to again), with
  // folder handles of its own; other must outlive this one. For one worker
  // of many: it holds fewer handles.
  void Share(const Target& other);
  const std::string& Dir() const { return dir_; }

  // Makes the folder rel ('/' separators) and its parents below the target.
  bool MakeFolder(const std::string& rel, std::string* error);
  // Creates the file rel, its folders made as needed. An existing file or
  // link there is replaced (removed first, never written through) only with
  // force; a folder there never is.
  plat::FileHandle CreateFile(const std::string& rel, bool force, std::string* error);
  // Creates a fresh file beside rel (in its folder, made as needed), to go
  // onto rel with Replace once it is whole, so that a failed write never
  // costs the file that is there; *tmpRel is its name.
  plat::FileHandle CreateBeside(const std::string& rel, std::string* tmpRel, std::string* error);
  // The name of CreateBeside's try n for rel: ".LEAF.partN" in rel's folder.
  static std::string BesideName(const std::string& rel, int n) {
    const size_t slash = rel.rfind('/');
    return rel.substr(0, slash + 1) + "." + rel.substr(slash + 1) + ".part" + std::to_string(n);
  }
  // Moves tmpRel onto rel, replacing a file or link there (a link is
  // replaced, never followed), never a folder.
  bool Replace(const std::string& tmpRel, const std::string& rel, std::string* error);
  // Removes the file rel again (after a failed write).
  void RemoveFile(const std::string& rel);
  // The attribute bits of what is at rel, not following a link there
  // (kNoAttributes: nothing). When a link or a file stands where a folder on
  // the way must be, kAttrReparsePoint with the reason in *blocked (may be null).
  uint32_t Attributes(const std::string& rel, std::string* blocked = nullptr);
  // Whether something is at rel already, looking through no link.
  bool Exists(const std::string& rel) { return Attributes(rel) != plat::kNoAttributes; }
  // Sets the modification time of the file or folder rel, not following a link.
  bool SetModTime(const std::string& rel, int64_t unixSeconds);
  // Free bytes on the target's volume.
  bool FreeSpace(uint64_t* bytes) const;

 private:
  // Opens the folder that holds rel's last component (*leaf), making the
  // folders on the way when create is set; kInvalidFolder and why.
  plat::FolderHandle Parent(const std::string& rel, bool create, std::string* leaf, std::string* error);

  // Closes the held folders past the first keep, and the loose one.
  void Forget(size_t keep);

  static constexpr size_t kMaxHeld = 64;
  static constexpr size_t kMaxHeldShared = 16;
  size_t maxHeld_ = kMaxHeld;
  plat::FolderHandle root_ = plat::kInvalidFolder;
  bool ownsRoot_ = true;
  // A folder found missing by the last look that made nothing (rel form):
  // nothing below it needs a look of its own.
  std::string absent_;
  int absentCode_ = 0;
  // The folders of the last path walked (name, handle), outermost first;
  // the returned handle of Parent stays valid until its next call.
  std::vector<std::pair<std::string, plat::FolderHandle>> held_;
  plat::FolderHandle loose_ = plat::kInvalidFolder;  // past kMaxHeld
  std::string dir_;
};

// Whether rel ('/' separators) fits below the folder dir on the target's file
// system: no component longer than 255 bytes (Windows: 255 UTF-16 units) and
// a full path of at most 4095 bytes (Windows: 32767 units; not checked for
// an empty dir). Checked before
// anything is made, so that no extraction stops midway on a name. false
// with the reason in *why.
bool FitsLimits(const std::string& dir, const std::string& rel, std::string* why);

// The folder FitsLimits measures paths below dir from: dir's full path
// ("" for an empty dir). Found once for many names.
std::string LimitBase(const std::string& dir);
// FitsLimits against a base from LimitBase.
bool FitsBelow(const std::string& base, const std::string& rel, std::string* why);

// "12.3 MB": a byte count for people.
std::string HumanSize(uint64_t bytes);

}  // namespace viewer
