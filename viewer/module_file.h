// A package's support module, written out to a private folder and loaded
// from there, for as long as the object lives.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "modules.h"
#include "package.h"
#include "platform.h"
#include "spread.h"

namespace viewer {

// This program's services for a support module (see ModuleServices).
const ModuleServices& LoaderServices();

// A file a support module made below its target, as the module left it.
struct WrittenFile {
  std::string rel;       // below the target: relative, '/' separators
  uint64_t size = 0;     // the bytes written to it
  int64_t modTime = 0;   // the time set on it, when timed
  bool timed = false;
  bool picture = false;  // its first bytes are a picture's (IsPictureContent)
  bool gone = false;     // removed again
  WrittenFile* next = nullptr;        // the next its thread made
  WrittenFile* nextThread = nullptr;  // of a thread's first: the next thread's first
};

// What a module did below its target through this program's services while
// the record was kept: the files it made, each by one thread that wrote it,
// removed it or set its time. A change the record cannot place (a write or
// a change of a file by another thread, a file replaced) makes it untracked.
struct WriteRecord {
  WriteRecord() = default;
  ~WriteRecord();
  WriteRecord(const WriteRecord&) = delete;
  WriteRecord& operator=(const WriteRecord&) = delete;
  WrittenFile* threads = nullptr;  // each thread's files, in the order it made them
  std::set<std::string> folders;   // made by the module (their times are not the files')
  bool untracked = false;
  CallLock lock;  // over threads, folders and untracked while the module runs
};

// From now on the support modules' changes below their targets go to *record
// (null: none are kept, as before it). For one extraction at a time, set and
// cleared while no module runs.
void RecordWrites(WriteRecord* record);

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
