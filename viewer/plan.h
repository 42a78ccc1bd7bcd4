// The plan of an extraction, made before anything is written: what each
// stored name becomes, which entries are left out, and whether the target
// has room and no file in the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules.h"
#include "target.h"

namespace viewer {

struct PlanItem {
  std::string stored;   // the name as the package or archive stores it
  std::string path;     // where it goes below the target: relative, '/' separators
  bool folder = false;
  bool renamed = false;  // a character the file system cannot hold became '_'
  uint64_t size = 0;
  int64_t modTime = 0;   // 0: none recorded
  size_t source = 0;     // the entry's or record's index
  size_t part = 0;       // which payload holds the entry
};

// Checks every item's stored name (pack's one check) and fills its path;
// of two items that land on one path the later is kept. Adds a line to
// *notices for each rename and each item left out. false with the reason
// when a name is unsafe, or a path is both a file and a folder.
bool PlanNames(std::vector<PlanItem>* items, std::vector<std::string>* notices, std::string* error);
// Before writing: the files' declared sizes fit the target's free space, no
// link, file or folder stands in the way, and without force no file of the
// plan exists there yet. false with the reason.
bool CheckRoom(const std::vector<PlanItem>& items, Target* target, bool force, std::string* error);
// The refusal of an extraction that needs more than the free bytes.
std::string RoomRefusal(uint64_t need, uint64_t free);
// The declared bytes of the plan's files.
uint64_t PlannedBytes(const std::vector<PlanItem>& items);
// Sends each notice to calls (when it takes them).
void Tell(const std::vector<std::string>& notices, const ExtractCalls* calls);
// Sets the recorded times of the plan's folders, after their contents were written.
void RestoreFolderTimes(const std::vector<PlanItem>& items, Target* target);

}  // namespace viewer
