// The process's one share of the layer's state. On Windows the library, the
// archive library and a host each carry a body of the layer of their own
// (a host ships no DLL of ours but the two), yet a build needs one set of
// hooks, one fault table, one last error, one table of the files it must
// not take and one table of temporaries. The body inside the archive
// library holds them and hands them out through the archive library's one
// internal entry (TralvoPlatformShare); every other body, once that module
// is loaded, works on them instead of its own. On POSIX the layer is one
// shared library: no body ever finds another's share.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform.h"

namespace plat {
namespace common {

struct Share {
  uint32_t size;  // sizeof(Share) of the body that made it
  SysTable* table;
  std::atomic<uint64_t>* bytesWritten;
  int (*showMessage)(const char* text, const char* caption);
  MessageHandler (*setMessageHandler)(MessageHandler handler, void* context);
  void (*pumpMessages)();
  PumpHook (*setPumpHook)(PumpHook hook, void* context);
  void (*keepError)(int code);
  int (*lastError)();
  void (*setLastError)(int code);
  bool (*excludeId)(const FileId& id);
  void (*clearExcluded)();
  bool (*isExcluded)(const FileId& id);
  int (*registerTemporary)(const char* path);
  void (*unregisterTemporary)(int slot);
  void (*removeTemporaries)();
  bool (*removeTemporariesOnInterrupt)(int exitCode);
  FileHandle (*createNewTemporary)(const char* path, int* slot);
  bool (*sweepTemporaries)(SweptTemporaries* swept);
  SweptTemporaries (*sweptSoFar)();
  void (*setErrorLineOpen)(bool open);
};

// The share of another body, which this one must use; nullptr when this
// body holds the process's share itself or there is none to find.
const Share* Remote();
// This body's own share (what the archive library hands out).
const Share* OwnShare();

// This body's own fault table and written-bytes counter, never another's.
SysTable& LocalSys();
std::atomic<uint64_t>& LocalBytesWritten();
// This body's own table of files not to take: adding an identity.
bool ExcludeLocal(const FileId& id);

}  // namespace common

namespace backend {
// The share the module that holds it hands out, when that module is loaded
// (Win32: the archive library); nullptr otherwise (POSIX: always). Keeps
// the system's last error as it was.
const common::Share* FindShare();
}  // namespace backend

}  // namespace plat

// The archive library's internal entry: the share of the body inside it.
extern "C" const void* TralvoPlatformShare(void);
