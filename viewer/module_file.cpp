#include "module_file.h"

#include <atomic>
#include <new>

#include "copy_range.h"
#include "plan.h"
#include "target.h"
#include "zipread.h"

namespace viewer {

namespace {

char g_line[300] = "support module: out of memory";

// A module's allocation failed: the process ends as an interrupt ends it
// (no file is begun after), so that no file being written and no copy of
// the module stays behind.
[[noreturn]] void ModuleOutOfMemory() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) plat::YieldThread();  // the first thread to fail ends the process
  plat::EndRemovingTemporaries(g_line, 1);
}

// The line that names this program, made while memory is still to be had.
void NoteProgram() {
  char self[1024];
  const uint32_t n = plat::ProgramPath(self, sizeof self);
  if (n == 0 || n >= sizeof self) return;
  const char* name = self;
  for (const char* p = self; *p; ++p)
    if (plat::IsSeparator(*p)) name = p + 1;
  const char tail[] = ": out of memory";
  size_t k = 0;
  for (; name[k] && k + sizeof tail < sizeof g_line; ++k) g_line[k] = name[k];
  for (size_t t = 0; t < sizeof tail; ++t) g_line[k + t] = tail[t];
}

// Runs f for a module: nothing thrown here may cross the module's frames,
// which have no unwind tables; a failure (allocation) ends as the module's
// own. made: a file the module has just made, which f was to register.
template <typename F>
auto ForModule(F f, const char* made = nullptr) -> decltype(f()) {
#if defined(__cpp_exceptions)
  try {
    return f();
  } catch (...) {
    if (made) plat::DeletePath(made);
    ModuleOutOfMemory();
  }
#else
  (void)made;
  return f();
#endif
}

// A platform call for a module, through ForModule: the layer throws nothing
// of its own, but its own allocations may fail.
template <auto F>
struct ForModuleCall;
template <typename R, typename... A, R (*F)(A...)>
struct ForModuleCall<F> {
  static R Call(A... a) {
    return ForModule([&] { return F(a...); });
  }
};

}  // namespace

const ModuleServices& LoaderServices() {
  using Items = std::vector<PlanItem>;
  using Notices = std::vector<std::string>;
  using S = const std::string&;
  static const bool noted = (NoteProgram(), true);
  (void)noted;
  static const ModuleServices services = {
      sizeof(ModuleServices), kServicesVersion, &ModuleOutOfMemory,
#define TRALVO_SERVICE_ENTRY(name) &ForModuleCall<&plat::name>::Call,
      TRALVO_MODULE_SERVICES(TRALVO_SERVICE_ENTRY)
#undef TRALVO_SERVICE_ENTRY
      [](size_t size) { return ::operator new(size, std::nothrow); },
      [](void* block) { ::operator delete(block); },
      [](Items* items, Notices* notices, std::string* error) {
        return ForModule([&] { return PlanNames(items, notices, error); });
      },
      [](const Items& items, Target* target, bool force, std::string* error) {
        return ForModule([&] { return CheckRoom(items, target, force, error); });
      },
      [](const Items& items) { return PlannedBytes(items); },
      [](const Notices& notices, const ExtractCalls* calls) { ForModule([&] { Tell(notices, calls); }); },
      [](const Items& items, Target* target) { ForModule([&] { RestoreFolderTimes(items, target); }); },
      [](Target* target) {
        target->~Target();
        new (target) Target();  // no allocation: the module's image destroys its members next
      },
      [](Target* target, S dir, std::string* error) {
        return ForModule([&] { return target->Open(dir, error); });
      },
      [](Target* target, const Target& other) { ForModule([&] { target->Share(other); }); },
      [](Target* target, S rel, std::string* error) {
        return ForModule([&] { return target->MakeFolder(rel, error); });
      },
      [](Target* target, S rel, bool force, std::string* error) {
        return ForModule([&] { return target->CreateFile(rel, force, error); });
      },
      [](Target* target, S rel, std::string* tmpRel, std::string* error) {
        return ForModule([&] { return target->CreateBeside(rel, tmpRel, error); });
      },
      [](Target* target, S tmpRel, S rel, std::string* error) {
        return ForModule([&] { return target->Replace(tmpRel, rel, error); });
      },
      [](Target* target, S rel) { ForModule([&] { target->RemoveFile(rel); }); },
      [](Target* target, S rel, int64_t unixSeconds) {
        return ForModule([&] { return target->SetModTime(rel, unixSeconds); });
      },
      [](pack::ZipReader* zip, const char* path, uint64_t offset, uint64_t length, std::string* error) {
        return ForModule([&] { return zip->OpenOrRecover(path, offset, length, error); });
      },
      [](pack::ZipReader* zip) {
        zip->~ZipReader();
        new (zip) pack::ZipReader();  // as the Target's above
      },
      [](const char* line, void* context) {
        const ExtractCalls* calls = static_cast<const ExtractCalls*>(context);
        ForModule([&] { calls->notice(line, calls->context); });
      },
      [](uint64_t done, uint64_t total, void* context) {
        const ExtractCalls* calls = static_cast<const ExtractCalls*>(context);
        ForModule([&] { calls->progress(done, total, calls->context); });
      },
      [](const char* path, int done, void* context) {
        const ExtractCalls* calls = static_cast<const ExtractCalls*>(context);
        ForModule([&] { calls->writing(path, done, calls->context); }, done == 0 ? path : nullptr);
      },
      [](EntryDamageFn fn, uint64_t at, const char* why, void* context) { ForModule([&] { fn(at, why, context); }); },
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
