// A package's support module, written out to a private folder and loaded
// from there, for as long as the object lives.
#pragma once

#include <string>

#include "modules.h"
#include "package.h"
#include "platform.h"

namespace viewer {

// This program's services for a support module (see ModuleServices).
const ModuleServices& LoaderServices();

class LoadedModule {
 public:
  LoadedModule() = default;
  // Unloads the module and removes its copy and folder.
  ~LoadedModule();
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  // Writes rec (the support module's record of pkg) to a fresh private
  // folder, registered so that an interrupt removes it, and loads it,
  // handing it this program's services when it takes them (AttachServices);
  // false with the reason.
  bool Load(const Package& pkg, const Record& rec, std::string* error);
  // The entry called name; null when the module has none (or is not loaded).
  void* Entry(const char* name) const;

 private:
  plat::ModuleHandle module_ = nullptr;
  int slot_ = -1;
  int folderSlot_ = -1;
  std::string folder_;
  std::string file_;
};

}  // namespace viewer
