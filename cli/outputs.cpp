/*
 * Decides whether a build may write at its output path, and holds the temporary name a build uses
 * when it must not write there directly. CheckOutput only inspects and sets *stage; a staged build
 * then needs Create before the build runs and MoveOver after it succeeds. The path and slot that
 * Create stores are what MoveOver and the destructor work from, so an unfinished build is cleaned
 * up when the object goes.
 */
#include "outputs.h"

#include "host_os.h"
#include "platform.h"
#include "report.h"
#include "source_scan.h"
#include "values.h"

namespace mailpack {

namespace {

bool Refused(const std::string& text, std::string* error) {
  *error = text;
  return false;
}

}  // namespace

std::string LockInTheWay(const std::string& archive, const std::string& shownArchive) {
  std::string lock = archive + ".lock";
  uint32_t attrs = plat::PathAttributes(lock.c_str());
  std::string kind = SpecialFileKind(lock);
  // Both probes must come back with nothing before the path counts as free. An ordinary existing
  // lock file gets past this line but leaves kind empty, so it is no obstacle either.
  if (attrs == plat::kNoAttributes && kind.empty()) return "";
  if (kind.empty() && (attrs & plat::kAttrDirectory)) kind = "a folder";
  if (kind.empty() && (attrs & plat::kAttrDevice)) kind = "not a regular file";
  if (kind.empty()) return "";
  return "cannot lock " + ShownPath(shownArchive) + ": its lock file " + ShownPath(shownArchive) +
         ".lock is " + kind + ", not a lock file; remove it";
}

bool CheckOutput(const Options& o, const std::string& dest, const std::string& shownDest,
                 bool* stage, std::string* error) {
  *stage = false;
  uint32_t attrs = plat::PathAttributes(dest.c_str());
  // Nothing there, or a folder (refused later, with its own words).
  if (attrs == plat::kNoAttributes || (attrs & plat::kAttrDirectory)) return true;
  std::string shown = ShownPath(shownDest);
  std::string kind = SpecialFileKind(dest);
  if (kind.empty() && (attrs & plat::kAttrDevice)) kind = "not a regular file";
  if (!kind.empty()) {
    if (!o.force)
      return Refused(shown + " is " + kind + ", not a package: it is left as it is (--force "
                     "writes the package in its place)", error);
    *stage = true;
    return true;
  }
  plat::FindData d;
  plat::FindHandle h = plat::FindFirst(dest.c_str(), &d);
  if (h) plat::FindEnd(h);
  // Tested before IsOwnOutput and o.force, so an empty file passes without --force and is never
  // staged.
  if (h && d.size == 0) return true;  // holds nothing to lose
  if (IsOwnOutput(dest, o.shortBuild)) return true;
  if (o.force) {
    // The library replaces a file at its output; an archive step adds to one.
    *stage = o.shortBuild;
    return true;
  }
  if (o.shortBuild)
    return Refused("cannot add the package to " + shown + ": it is not a ZIP archive; it is "
                   "left as it is (--force replaces it)", error);
  return Refused(shown + " is a file that is not a package made here: it is left as it is "
                 "(--force replaces it)", error);
}

StagedOutput::~StagedOutput() {
  // Empty if Create never succeeded or MoveOver did; then there is nothing to remove.
  if (path_.empty()) return;
  plat::DeletePath(path_.c_str());
  plat::UnregisterTemporary(slot_);
}

bool StagedOutput::Create(const std::string& dest, std::string* error) {
  for (int i = 0; i < 100; ++i) {
    // For a.exe, thread id 1234567 and the first try this gives a.exe.~new-34567-0.
    std::string candidate = dest + ".~new-" + std::to_string(plat::ThreadId() % 100000) + "-" +
                            std::to_string(i);
    // Later candidates are never shorter, so trying on would not help.
    if (candidate.size() > kMaxValue) break;
    if (plat::PathAttributes(candidate.c_str()) != plat::kNoAttributes) continue;
    slot_ = plat::RegisterTemporary(candidate.c_str());
    path_ = candidate;
    dest_ = dest;
    return true;
  }
  *error = "cannot find a free name beside " + ShownPath(dest) + " to write the package first";
  return false;
}

bool StagedOutput::MoveOver(const std::string& shownDest, std::string* error) {
  if (!plat::MovePath(path_.c_str(), dest_.c_str())) {
    *error = "cannot write the package over " + ShownPath(shownDest) + ": " + LastReason();
    return false;
  }
  // Reached only after the move; on failure path_ and the registration stay, so the destructor
  // still deletes the file.
  plat::UnregisterTemporary(slot_);
  path_.clear();
  return true;
}

}  // namespace mailpack
