// Loads the library's two exported entries from a file, however the build
// says they are found (see tralvo_module.cmake).
#pragma once

#include <string>

#include "platform.h"

#ifndef TRALVO_CALL
#define TRALVO_CALL
#endif

namespace testing_support {

using MakeExeFn = int(TRALVO_CALL*)(char*);
using MakeExe32Fn = int(TRALVO_CALL*)(char*, int, int);

// One entry of module: by ordinal where the build gives one (non-zero), else by name.
inline void* TralvoEntry(plat::ModuleHandle module, unsigned ordinal, const char* name) {
  if (!module) return nullptr;
  return ordinal ? plat::ModuleEntryOrdinal(module, static_cast<uint16_t>(ordinal))
                 : plat::ModuleEntry(module, name);
}

// A loaded copy of the library; unloaded when it goes (before its file is removed).
class TralvoModule {
 public:
  TralvoModule() = default;
  ~TralvoModule() { Unload(); }
  TralvoModule(const TralvoModule&) = delete;
  TralvoModule& operator=(const TralvoModule&) = delete;

  // Loads the library at path and finds both entries; false with the reason in *why.
  bool Load(const std::string& path, std::string* why) {
    Unload();
    char error[512] = "";
    module_ = plat::LoadModule(path.c_str(), error, sizeof error);
    if (!module_) {
      *why = std::string("cannot load ") + path + ": " + error;
      return false;
    }
    makeExe = reinterpret_cast<MakeExeFn>(
        TralvoEntry(module_, TRALVO_MAKEEXE_ORDINAL, TRALVO_MAKEEXE_NAME));
    makeExe32 = reinterpret_cast<MakeExe32Fn>(
        TralvoEntry(module_, TRALVO_MAKEEXE32_ORDINAL, TRALVO_MAKEEXE32_NAME));
    if (makeExe && makeExe32) return true;
    *why = "the library lacks an entry";
    Unload();
    return false;
  }
  void Unload() {
    plat::UnloadModule(module_);
    module_ = nullptr;
    makeExe = nullptr;
    makeExe32 = nullptr;
  }

  MakeExeFn makeExe = nullptr;
  MakeExe32Fn makeExe32 = nullptr;

 private:
  plat::ModuleHandle module_ = nullptr;
};

}  // namespace testing_support
