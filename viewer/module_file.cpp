#include "module_file.h"

#include "copy_range.h"

namespace viewer {

LoadedModule::~LoadedModule() {
  if (module_) plat::UnloadModule(module_);
  if (!file_.empty()) plat::DeletePath(file_.c_str());
  plat::UnregisterTemporary(slot_);
  if (!folder_.empty()) plat::RemoveFolder(folder_.c_str());
  plat::UnregisterTemporary(folderSlot_);
}

bool LoadedModule::Load(const Package& pkg, const Record& rec, std::string* error) {
  char folder[260];
  if (!plat::MakeTempFolder(folder, sizeof folder)) {
    *error = "cannot make a temporary folder for the support module: " + std::string(plat::ErrorText());
    return false;
  }
  folder_ = folder;
  // An interrupt removes the copy, then the folder (files go first).
  folderSlot_ = plat::RegisterTemporary(folder_.c_str());
  file_ = folder_ + "/" + rec.name;
  slot_ = plat::RegisterTemporary(file_.c_str());  // an interrupt removes it
  if (!CopyRange(pkg.path, rec.contentOffset, rec.size, file_, false, error)) {
    file_.clear();
    return false;
  }
  char why[512] = "";
  module_ = plat::LoadModule(file_.c_str(), why, sizeof why);
  if (!module_) {
    *error = "cannot load the package's " + rec.name + (why[0] ? std::string(": ") + why : "");
    return false;
  }
  return true;
}

void* LoadedModule::Entry(const char* name) const {
  return module_ ? plat::ModuleEntry(module_, name) : nullptr;
}

}  // namespace viewer
