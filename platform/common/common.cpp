// The part of the platform layer both backends share: the fault table,
// memory, the data loops over the table, the hooks, and small helpers.
//
// Divisions
//   1. the table   - Sys(), DefaultSys()
//   2. memory      - Alloc, Free
//   3. data        - ReadBytes, WriteBytes, CopyBytes, FileSize, Seek, CloseFile, BytesWritten
//   4. messages    - ShowMessage, SetMessageHandler, PumpMessages, SetPumpHook
//   5. helpers     - IsSeparator, ParseProfileInt, CopyOut
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "common/backend.h"
#include "common/share.h"
#include "platform.h"

namespace plat {

// ---------------------------------------------------------------- 1. the table

SysTable& common::LocalSys() {
  static SysTable live = backend::DefaultTable();
  return live;
}

// The process's table: the one in the share this body must use, if any.
SysTable& Sys() {
  if (const common::Share* share = common::Remote()) return *share->table;
  return common::LocalSys();
}

const SysTable& DefaultSys() { return backend::DefaultTable(); }

// ---------------------------------------------------------------- 2. memory

void* Alloc(size_t size) {
  void* block = Sys().alloc(size);
  if (!block) common::KeepError(backend::OutOfMemoryCode());
  return block;
}

void Free(void* block) {
  if (block) Sys().release(block);
}

// ---------------------------------------------------------------- 3. data

std::atomic<uint64_t>& common::LocalBytesWritten() {
  static std::atomic<uint64_t> written{0};
  return written;
}

namespace {
// What this process wrote, whichever body wrote it.
std::atomic<uint64_t>& Written() {
  if (const common::Share* share = common::Remote()) return *share->bytesWritten;
  return common::LocalBytesWritten();
}
}  // namespace

bool ReadBytes(FileHandle h, void* buf, uint32_t size, uint32_t* got) {
  uint32_t done = 0;
  bool ok = h != kInvalidFile && (buf || size == 0);
  if (!ok) common::KeepError(backend::InvalidArgumentCode());
  while (ok && done < size) {
    int64_t n = Sys().read(h, static_cast<char*>(buf) + done, size - done);
    if (n < 0) {
      common::KeepErrno();
      ok = false;
    }
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (got) *got = done;
  return ok;
}

bool WriteBytes(FileHandle h, const void* buf, uint32_t size, uint32_t* put) {
  uint32_t done = 0;
  bool ok = h != kInvalidFile && (buf || size == 0);
  if (!ok) common::KeepError(backend::InvalidArgumentCode());
  while (ok && done < size) {
    int64_t n = Sys().write(h, static_cast<const char*>(buf) + done, size - done);
    if (n <= 0) {
      // A write that takes nothing without an error has no reason to give.
      common::KeepError(n < 0 ? backend::SystemError() : 0);
      ok = false;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  Written() += done;
  if (put) *put = done;
  return ok;
}

bool CopyBytes(FileHandle in, FileHandle out, void* buf, uint32_t size, uint32_t* copied) {
  // The system copies between the files itself, unless a test has swapped
  // the reads and writes, which must then see every byte.
  if (Sys().read == DefaultSys().read && Sys().write == DefaultSys().write) {
    uint32_t done = 0;
    backend::Copy how = backend::CopyBetweenFiles(in, out, size, &done);
    if (how != backend::kNotHere) {
      Written() += done;
      if (copied) *copied = done;
      if (how == backend::kFailed) common::KeepErrno();
      return how == backend::kCopied;
    }
  }
  uint32_t got = 0, put = 0;
  bool ok = ReadBytes(in, buf, size, &got) && WriteBytes(out, buf, got, &put);
  if (copied) *copied = put;
  return ok;
}

bool FileSize(FileHandle h, uint64_t* size) {
  if (h == kInvalidFile || !size) {
    common::KeepError(backend::InvalidArgumentCode());
    return false;
  }
  if (Sys().size(h, size)) return true;
  common::KeepErrno();
  return false;
}

bool Seek(FileHandle h, int64_t move, SeekFrom from, uint64_t* pos) {
  if (h == kInvalidFile) {
    common::KeepError(backend::InvalidArgumentCode());
    return false;
  }
  if (Sys().seek(h, move, from, pos)) return true;
  common::KeepErrno();
  return false;
}

bool CloseFile(FileHandle h) {
  if (h == kInvalidFile) {
    common::KeepError(backend::InvalidArgumentCode());
    return false;
  }
  backend::ForgetFile(h);
  if (Sys().close(h)) return true;
  common::KeepErrno();
  return false;
}

uint64_t BytesWritten() { return Written().load(); }

// ---------------------------------------------------------------- 4. messages

namespace {

std::mutex g_hookLock;
MessageHandler g_handler = nullptr;
void* g_handlerContext = nullptr;
PumpHook g_pump = nullptr;
void* g_pumpContext = nullptr;

}  // namespace

int ShowMessage(const char* text, const char* caption) {
  if (const common::Share* share = common::Remote()) return share->showMessage(text, caption);
  MessageHandler handler;
  void* context;
  {
    std::lock_guard<std::mutex> hold(g_hookLock);
    handler = g_handler;
    context = g_handlerContext;
  }
  if (handler) return handler(text, caption, context);
  return backend::DefaultMessage(text ? text : "", caption ? caption : "");
}

MessageHandler SetMessageHandler(MessageHandler handler, void* context) {
  if (const common::Share* share = common::Remote()) return share->setMessageHandler(handler, context);
  std::lock_guard<std::mutex> hold(g_hookLock);
  MessageHandler old = g_handler;
  g_handler = handler;
  g_handlerContext = handler ? context : nullptr;
  return old;
}

void PumpMessages() {
  if (const common::Share* share = common::Remote()) return share->pumpMessages();
  backend::DispatchWindowMessages();
  PumpHook hook;
  void* context;
  {
    std::lock_guard<std::mutex> hold(g_hookLock);
    hook = g_pump;
    context = g_pumpContext;
  }
  if (hook) hook(context);
}

PumpHook SetPumpHook(PumpHook hook, void* context) {
  if (const common::Share* share = common::Remote()) return share->setPumpHook(hook, context);
  std::lock_guard<std::mutex> hold(g_hookLock);
  PumpHook old = g_pump;
  g_pump = hook;
  g_pumpContext = hook ? context : nullptr;
  return old;
}

// ---------------------------------------------------------------- 5. helpers

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

namespace common {

int ParseProfileInt(const std::string& value, int def) {
  if (value.empty()) return def;
  size_t i = 0;
  bool negative = false;
  if (value[0] == '+' || value[0] == '-') {
    negative = value[0] == '-';
    ++i;
  }
  long long n = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    n = n * 10 + (value[i] - '0');
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  return static_cast<int>(n);
}

uint32_t CopyOut(const std::string& s, char* buf, uint32_t size) {
  if (s.size() >= UINT32_MAX) return 0;
  uint32_t len = static_cast<uint32_t>(s.size());
  if (!buf || size < len + 1) return len + 1;
  std::memcpy(buf, s.data(), len);
  buf[len] = '\0';
  return len;
}

}  // namespace common
}  // namespace plat
