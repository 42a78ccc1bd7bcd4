// The support modules' platform layer, their checks and writer below the
// target, the archive's directory, and their allocator. Every plat:: call, the plan's
// checks, the Target's writes and the directory's reading go to the
// loader's own through the table AttachServices took, so
// the module carries neither that layer nor the C++ runtime's exception
// machinery: it
// is built without exceptions, and an allocation that fails (or a failure
// the standard library would throw) ends the process through the loader,
// as an interrupt does, with "out of memory".
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <new>

#include "module_services.h"
#include "modules.h"
#include "plan.h"
#include "target.h"
#include "zipread.h"

namespace {

const ModuleServices* g_services = nullptr;
const char* g_refused = "the support module was called before the program that loaded it gave it its services";

[[noreturn]] void OutOfMemory() {
  if (g_services) g_services->outOfMemory();
  std::abort();  // not attached: no entry runs, so nothing was allocated by one
}

void Copy(const char* text, char* error, uint32_t errorSize) {
  if (!error || !errorSize) return;
  size_t n = std::strlen(text);
  if (n > errorSize - 1) n = errorSize - 1;
  std::memcpy(error, text, n);
  error[n] = '\0';
}

}  // namespace

extern "C" int AttachServices(const ModuleServices* services, char* error, uint32_t errorSize) {
  if (!services || services->size != sizeof(ModuleServices) || services->version != viewer::kServicesVersion) {
    g_services = nullptr;
    g_refused = "it is of another build than the program that loaded it";
    Copy(g_refused, error, errorSize);
    return 1;
  }
  g_services = services;
  return 0;
}

// The entry has the type the loader calls it through.
[[maybe_unused]] static const AttachServicesFn kAttachType = &AttachServices;

namespace viewer {

bool ServicesReady(char* error, uint32_t errorSize) {
  if (g_services) return true;
  Copy(g_refused, error, errorSize);
  return false;
}

const ExtractCalls* GuardedCalls(const ExtractCalls* calls, ExtractCalls* out) {
  if (!calls) return nullptr;
  void* context = const_cast<ExtractCalls*>(calls);
  *out = ExtractCalls{calls->notice ? g_services->notice : nullptr, calls->progress ? g_services->progress : nullptr,
                      context, calls->writing ? g_services->writing : nullptr};
  return out;
}

void TellDamaged(EntryDamageFn damaged, uint64_t at, const char* why, void* context) {
  g_services->damaged(damaged, at, why, context);
}

}  // namespace viewer

namespace plat {

void* Alloc(size_t size) { return g_services->Alloc(size); }
void Free(void* block) { g_services->Free(block); }
bool IsSeparator(char c) { return g_services->IsSeparator(c); }
FileHandle OpenRead(const char* path) { return g_services->OpenRead(path); }
bool ReadBytesAt(FileHandle h, uint64_t pos, void* buf, uint32_t size, uint32_t* got) {
  return g_services->ReadBytesAt(h, pos, buf, size, got);
}
bool WriteBytes(FileHandle h, const void* buf, uint32_t size, uint32_t* put) {
  return g_services->WriteBytes(h, buf, size, put);
}
bool FileSize(FileHandle h, uint64_t* size) { return g_services->FileSize(h, size); }
bool CloseFile(FileHandle h) { return g_services->CloseFile(h); }
bool DeletePath(const char* path) { return g_services->DeletePath(path); }
bool MovePath(const char* from, const char* to) { return g_services->MovePath(from, to); }
bool MarkExecutable(FileHandle h) { return g_services->MarkExecutable(h); }
bool FreeSpace(const char* path, uint64_t* bytes) { return g_services->FreeSpace(path, bytes); }
uint32_t FullPath(const char* path, char* buf, uint32_t size) { return g_services->FullPath(path, buf, size); }
FolderHandle OpenFolder(const char* path) { return g_services->OpenFolder(path); }
FolderHandle OpenSubFolder(FolderHandle parent, const char* name, bool create) {
  return g_services->OpenSubFolder(parent, name, create);
}
FileHandle CreateFileIn(FolderHandle parent, const char* name, bool replace) {
  return g_services->CreateFileIn(parent, name, replace);
}
uint32_t AttributesIn(FolderHandle parent, const char* name) { return g_services->AttributesIn(parent, name); }
bool SetModTimeIn(FolderHandle parent, const char* name, int64_t unixSeconds) {
  return g_services->SetModTimeIn(parent, name, unixSeconds);
}
void CloseFolder(FolderHandle h) { g_services->CloseFolder(h); }
int LastError() { return g_services->LastError(); }
void SetLastError(int code) { g_services->SetLastError(code); }
const char* ErrorText(int code) { return g_services->ErrorText(code); }
bool IsNotFoundError(int code) { return g_services->IsNotFoundError(code); }
uint32_t UsableProcessors() { return g_services->UsableProcessors(); }
uint32_t RunWorkers(uint32_t count, void (*work)(uint32_t index, void* context), void* context) {
  return g_services->RunWorkers(count, work, context);
}
void YieldThread() { g_services->YieldThread(); }
bool ReadBytes(FileHandle h, void* buf, uint32_t size, uint32_t* got) { return g_services->ReadBytes(h, buf, size, got); }
bool Seek(FileHandle h, int64_t move, SeekFrom from, uint64_t* pos) { return g_services->Seek(h, move, from, pos); }
FileHandle CreateAlways(const char* path) { return g_services->CreateAlways(path); }
FileHandle CreateNew(const char* path) { return g_services->CreateNew(path); }
uint32_t PathAttributes(const char* path) { return g_services->PathAttributes(path); }

}  // namespace plat

namespace viewer {

bool PlanNames(std::vector<PlanItem>* items, std::vector<std::string>* notices, std::string* error) {
  return g_services->planNames(items, notices, error);
}
bool CheckRoom(const std::vector<PlanItem>& items, Target* target, bool force, std::string* error) {
  return g_services->checkRoom(items, target, force, error);
}
uint64_t PlannedBytes(const std::vector<PlanItem>& items) { return g_services->plannedBytes(items); }
void Tell(const std::vector<std::string>& notices, const ExtractCalls* calls) { g_services->tell(notices, calls); }
void RestoreFolderTimes(const std::vector<PlanItem>& items, Target* target) {
  g_services->restoreFolderTimes(items, target);
}

// The loader's body closes the handles and leaves the members empty, which
// this image's epilogue then destroys.
Target::~Target() { g_services->targetEnd(this); }
bool Target::Open(const std::string& dir, std::string* error) { return g_services->targetOpen(this, dir, error); }
void Target::Share(const Target& other) { g_services->targetShare(this, other); }
bool Target::MakeFolder(const std::string& rel, std::string* error) {
  return g_services->targetMakeFolder(this, rel, error);
}
plat::FileHandle Target::CreateFile(const std::string& rel, bool force, std::string* error) {
  return g_services->targetCreateFile(this, rel, force, error);
}
plat::FileHandle Target::CreateBeside(const std::string& rel, std::string* tmpRel, std::string* error) {
  return g_services->targetCreateBeside(this, rel, tmpRel, error);
}
bool Target::Replace(const std::string& tmpRel, const std::string& rel, std::string* error) {
  return g_services->targetReplace(this, tmpRel, rel, error);
}
void Target::RemoveFile(const std::string& rel) { g_services->targetRemoveFile(this, rel); }
bool Target::SetModTime(const std::string& rel, int64_t unixSeconds) {
  return g_services->targetSetModTime(this, rel, unixSeconds);
}

}  // namespace viewer

namespace pack {

ZipReader::~ZipReader() { g_services->zipEnd(this); }
bool ZipReader::OpenOrRecover(const char* path, uint64_t offset, uint64_t length, std::string* error) {
  return g_services->zipOpen(this, path, offset, length, error);
}

}  // namespace pack

// The module's allocator is the loader's (see ModuleServices::newBlock),
// and never gives a null from the throwing forms. No entry runs before the
// services are attached, so none allocates before.
namespace {

void* NewBlock(std::size_t size) noexcept { return g_services->newBlock(size ? size : 1); }
void DeleteBlock(void* p) noexcept { g_services->deleteBlock(p); }  // the loader's takes a null too

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = NewBlock(size)) return p;
  OutOfMemory();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return NewBlock(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return NewBlock(size); }
void operator delete(void* p) noexcept { DeleteBlock(p); }
void operator delete[](void* p) noexcept { DeleteBlock(p); }
void operator delete(void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete[](void* p, std::size_t) noexcept { DeleteBlock(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DeleteBlock(p); }

// The standard library's own failures (a string asked to outgrow its limit,
// a position past the end), which the host's build throws as exceptions:
// here they end the same way as a failed allocation.
namespace std {
void __throw_bad_alloc() { OutOfMemory(); }
void __throw_bad_array_new_length() { OutOfMemory(); }
void __throw_length_error(const char*) { OutOfMemory(); }
void __throw_logic_error(const char*) { OutOfMemory(); }
void __throw_out_of_range(const char*) { OutOfMemory(); }
void __throw_out_of_range_fmt(const char*, ...) { OutOfMemory(); }
void __throw_invalid_argument(const char*) { OutOfMemory(); }
}  // namespace std
