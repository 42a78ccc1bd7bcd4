#include "module_file.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "copy_range.h"

namespace viewer {

namespace {

// A module's allocation failed: the process ends as an interrupt ends it,
// so that no file being written and no copy of the module stays behind.
[[noreturn]] void ModuleOutOfMemory() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) plat::YieldThread();  // the first thread to fail ends the process
  plat::RemoveTemporaries();
  char self[1024];
  const uint32_t n = plat::ProgramPath(self, sizeof self);
  const char* name = n > 0 && n < sizeof self ? self : "support module";
  for (const char* p = name; *p; ++p)
    if (plat::IsSeparator(*p)) name = p + 1;
  std::fprintf(stderr, "%s: out of memory\n", name);
  std::_Exit(1);
}

}  // namespace

const ModuleServices& LoaderServices() {
  static const ModuleServices services = {
      sizeof(ModuleServices), kServicesVersion, &ModuleOutOfMemory,
#define TRALVO_SERVICE_ENTRY(name) &plat::name,
      TRALVO_MODULE_SERVICES(TRALVO_SERVICE_ENTRY)
#undef TRALVO_SERVICE_ENTRY
  };
  return services;
}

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
  // A module that takes no services carries its own platform layer.
  if (auto attach = reinterpret_cast<AttachServicesFn>(plat::ModuleEntry(module_, kAttachEntry))) {
    if (attach(&LoaderServices(), why, sizeof why) != 0) {
      *error = "cannot use the package's " + rec.name + ": " + why;
      return false;
    }
  }
  return true;
}

void* LoadedModule::Entry(const char* name) const {
  return module_ ? plat::ModuleEntry(module_, name) : nullptr;
}

}  // namespace viewer
