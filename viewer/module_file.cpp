#include "module_file.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "copy_range.h"
#include "index_html.h"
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

// ---- the record of a module's writes (RecordWrites)

std::atomic<WriteRecord*> g_record{nullptr};
// Counts the records kept: a thread's file of an earlier one never matches.
std::atomic<uint32_t> g_recordNumber{0};

// Enough of a file's first bytes for IsPictureContent, as a listing reads them.
constexpr uint32_t kHeadBytes = 512;

// The file this thread made last while a record was kept: one thread makes,
// writes, closes and times a file, so its own entry needs no lock. All
// zero to begin with, so that it takes no room in the image.
struct ThreadFile {
  uint32_t number;  // of its record
  bool open;        // h is the file's
  plat::FileHandle h;
  WrittenFile* file;
  uint32_t head;
  unsigned char bytes[kHeadBytes];
};
thread_local ThreadFile t_file;

WriteRecord* Recording() { return g_record.load(std::memory_order_acquire); }

// This thread's file of record r, named rel (any name: nullptr); null when none.
WrittenFile* Mine(const std::string* rel) {
  ThreadFile& t = t_file;
  if (t.number != g_recordNumber.load(std::memory_order_relaxed) || !t.file || t.file->gone) return nullptr;
  return !rel || t.file->rel == *rel ? t.file : nullptr;
}

void Untrack(WriteRecord* r) {
  Held held(&r->lock);
  r->untracked = true;
}

// An entry for a file about to be made, with room for a name of up to room
// bytes; null when no record is kept. Made before the file, so that running
// out of memory here leaves no file behind.
WrittenFile* NewEntry(size_t room) {
  if (!Recording()) return nullptr;
  return ForModule([&] {
    std::unique_ptr<WrittenFile> f(new WrittenFile);
    f->rel.reserve(room);
    return f.release();
  });
}

// f (from NewEntry, may be null) is the file rel, opened as h: no allocation
// here, the file being there already.
void NoteMade(WrittenFile* f, const std::string& rel, plat::FileHandle h) {
  WriteRecord* r = Recording();
  if (!r || !f) return;
  if (h == plat::kInvalidFile || rel.size() > f->rel.capacity()) {
    if (h != plat::kInvalidFile) Untrack(r);
    delete f;
    return;
  }
  f->rel.assign(rel);  // within its capacity: no allocation
  // Only this thread links its files: read once the module is done.
  const uint32_t number = g_recordNumber.load(std::memory_order_relaxed);
  if (t_file.number == number && t_file.file) {
    t_file.file->next = f;
  } else {
    Held held(&r->lock);
    f->nextThread = r->threads;
    r->threads = f;
  }
  t_file.number = number;
  t_file.open = true;
  t_file.h = h;
  t_file.file = f;
  t_file.head = 0;
}

void NoteTimed(const std::string& rel, int64_t unixSeconds, bool ok) {
  WriteRecord* r = Recording();
  if (!r) return;
  if (WrittenFile* f = Mine(&rel)) {
    f->timed = ok;
    f->modTime = unixSeconds;
    return;
  }
  Held held(&r->lock);
  if (!r->folders.count(rel)) r->untracked = true;
}

// The calls a record watches: the platform's own, then noted. What a module
// does by path is not in the record (no module writes a target's files so):
// a file it made so is one the count of files written tells of.
template <>
struct ForModuleCall<&plat::WriteBytes> {
  static bool Call(plat::FileHandle h, const void* buf, uint32_t size, uint32_t* put) {
    const bool ok = ForModule([&] { return plat::WriteBytes(h, buf, size, put); });
    WriteRecord* r = Recording();
    if (!r) return ok;
    WrittenFile* f = Mine(nullptr);
    if (!f || !t_file.open || t_file.h != h) {
      Untrack(r);
      return ok;
    }
    const uint32_t n = put ? *put : ok ? size : 0;
    f->size += n;
    const uint32_t head = std::min(n, kHeadBytes - t_file.head);
    std::memcpy(t_file.bytes + t_file.head, buf, head);
    t_file.head += head;
    return ok;
  }
};

template <>
struct ForModuleCall<&plat::CloseFile> {
  static bool Call(plat::FileHandle h) {
    if (Recording() && t_file.open && t_file.h == h) {
      if (WrittenFile* f = Mine(nullptr)) f->picture = IsPictureContent(t_file.bytes, t_file.head);
      t_file.open = false;
    }
    return ForModule([&] { return plat::CloseFile(h); });
  }
};

}  // namespace

WriteRecord::~WriteRecord() {
  for (WrittenFile* thread = threads; thread;) {
    WrittenFile* nextThread = thread->nextThread;
    for (WrittenFile* f = thread; f;) {
      WrittenFile* next = f->next;
      delete f;
      f = next;
    }
    thread = nextThread;
  }
}

void RecordWrites(WriteRecord* record) {
  // One record at a time: a second would take the first one's writes.
  assert(!record || !g_record.load(std::memory_order_relaxed));
  if (record) g_recordNumber.fetch_add(1, std::memory_order_relaxed);
  g_record.store(record, std::memory_order_release);
}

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
        const bool made = ForModule([&] { return target->MakeFolder(rel, error); });
        if (WriteRecord* r = Recording(); r && made) {
          Held held(&r->lock);
          ForModule([&] { r->folders.insert(rel); });
        }
        return made;
      },
      [](Target* target, S rel, bool force, std::string* error) {
        WrittenFile* f = NewEntry(rel.size());
        const plat::FileHandle h = ForModule([&] { return target->CreateFile(rel, force, error); });
        NoteMade(f, rel, h);
        return h;
      },
      [](Target* target, S rel, std::string* tmpRel, std::string* error) {
        // Room for the name CreateBeside gives (".LEAF.partN").
        WrittenFile* f = NewEntry(rel.size() + 16);
        const plat::FileHandle h = ForModule([&] { return target->CreateBeside(rel, tmpRel, error); });
        NoteMade(f, *tmpRel, h);
        return h;
      },
      [](Target* target, S tmpRel, S rel, std::string* error) {
        if (WriteRecord* r = Recording()) Untrack(r);  // what was at rel goes
        return ForModule([&] { return target->Replace(tmpRel, rel, error); });
      },
      [](Target* target, S rel) {
        WriteRecord* r = Recording();
        WrittenFile* f = r ? Mine(&rel) : nullptr;
        if (r && !f) Untrack(r);
        ForModule([&] { target->RemoveFile(rel); });
        // A removal may fail or stay pending (Windows): then the file is
        // still there for a listing, and the record cannot tell it.
        if (f) {
          if (ForModule([&] { return target->Exists(rel); }))
            Untrack(r);
          else
            f->gone = true;
        }
      },
      [](Target* target, S rel, int64_t unixSeconds) {
        const bool set = ForModule([&] { return target->SetModTime(rel, unixSeconds); });
        NoteTimed(rel, unixSeconds, set);
        return set;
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

namespace {

// The seal a module's build appends to it (seal_module.py): 4 magic bytes,
// then the CRC-32 (little-endian) of every byte before it, the magic too. The
// CRC-32 of a sealed module whole is then this constant.
constexpr uint32_t kSealSize = 8;
constexpr uint32_t kSealedCrc = 0x2144DF1Cu;

// Whether rec's bytes in pkg end in a seal that matches them. A record cut
// short, without a seal, or that cannot be read whole has none.
bool Sealed(const Package& pkg, const Record& rec) {
  plat::FileHandle in = plat::OpenRead(pkg.path.c_str());
  if (in == plat::kInvalidFile) return false;
  unsigned char buf[4096];
  uint32_t crc = ~0u, got = 0;
  bool read = rec.size >= kSealSize && plat::Seek(in, static_cast<int64_t>(rec.contentOffset), plat::kSeekBegin, nullptr);
  for (uint64_t left = rec.size; read && left > 0; left -= got) {
    read = plat::ReadBytes(in, buf, left < sizeof buf ? static_cast<uint32_t>(left) : sizeof buf, &got) && got > 0;
    for (uint32_t k = 0; k < got; ++k) {
      crc ^= buf[k];
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  plat::CloseFile(in);
  return read && ~crc == kSealedCrc;
}

// Gives the private copy's path in why (a C string) as the record's name,
// which is shorter: the system's reason names the file it was given.
void Unscratch(char* why, const std::string& file, const std::string& name) {
  for (char* at; (at = std::strstr(why, file.c_str())) != nullptr;)
    std::memmove(at, name.c_str(), name.size()), std::memmove(at + name.size(), at + file.size(), std::strlen(at + file.size()) + 1);
}

// The refusal of a module the loader took, or would not be given.
std::string CannotUse(const std::string& name, const char* why) {
  return "cannot use the package's " + name + ": " + why;
}

}  // namespace

bool LoadedModule::Load(const Package& pkg, const Record& rec, std::string* error) {
  if (!Sealed(pkg, rec)) {
    *error = CannotUse(rec.name, "it is damaged");
    return false;
  }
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
    Unscratch(why, file_, rec.name);
    *error = "cannot load the package's " + rec.name + (why[0] ? std::string(": ") + why : "");
    return false;
  }
  // A module that takes no services carries its own platform layer.
  if (auto attach = reinterpret_cast<AttachServicesFn>(plat::ModuleEntry(module_, kAttachEntry))) {
    if (attach(&LoaderServices(), why, sizeof why) != 0) {
      *error = CannotUse(rec.name, why);
      return false;
    }
  }
  return true;
}

void* LoadedModule::Entry(const char* name) const {
  return module_ ? plat::ModuleEntry(module_, name) : nullptr;
}

}  // namespace viewer
