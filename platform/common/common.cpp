// The part of the platform layer both backends share: the fault table,
// memory, the data loops over the table, the hooks, and small helpers.
//
// Divisions
//   1. the table   - Sys(), DefaultSys()
//   2. memory      - Alloc, Free
//   3. data        - write buffers; ReadBytes, ReadBytesAt, WriteBytes, CopyBytes, FileSize, Seek,
//                    CloseFile, BytesWritten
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

// ---- write buffers

// A handle whose writes are gathered (BufferWrites): the bytes not yet sent
// and the file position of the first of them. Each is used only by the
// thread that writes its file; the table itself is read by every thread.
struct WriteBuffer {
  uint8_t* data;
  uint32_t fill;
  uint64_t base;  // where data[0] goes in the file
  int error;      // the reason the last send failed; every later call fails with it
};

constexpr int kBufferSlots = 8;
constexpr uint32_t kBufferSize = 256 * 1024;  // large writes that still fit a core's cache

std::atomic<FileHandle> g_bufferedHandles[kBufferSlots];
WriteBuffer g_buffers[kBufferSlots];
std::atomic<int> g_bufferedCount{0};
std::mutex g_bufferSlotLock;  // claiming and releasing slots only

// h's write buffer, or nullptr when h writes straight through.
WriteBuffer* BufferOf(FileHandle h) {
  if (h == kInvalidFile || g_bufferedCount.load(std::memory_order_acquire) == 0) return nullptr;
  for (int i = 0; i < kBufferSlots; ++i)
    if (g_bufferedHandles[i].load(std::memory_order_acquire) == h) return &g_buffers[i];
  return nullptr;
}

// Writes all of size bytes to h at its position; *put is what went.
bool WriteThrough(FileHandle h, const void* buf, uint32_t size, uint32_t* put) {
  uint32_t done = 0;
  bool ok = true;
  while (done < size) {
    int64_t n = Sys().write(h, static_cast<const char*>(buf) + done, size - done);
    if (n <= 0) {
      // A write that takes nothing without an error has no reason to give.
      common::KeepError(n < 0 ? backend::SystemError() : 0);
      ok = false;
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  *put = done;
  return ok;
}

// A buffer that failed before fails again, with the same reason.
bool Failed(const WriteBuffer* b) {
  if (b->error == 0) return false;
  common::KeepError(b->error);
  return true;
}

// Sends what b holds to h; false (the reason kept, and kept in b) when the
// system takes less.
bool Flush(FileHandle h, WriteBuffer* b) {
  if (Failed(b)) return false;
  uint32_t put = 0;
  bool ok = WriteThrough(h, b->data, b->fill, &put);
  b->base += put;
  b->fill = 0;
  if (!ok) b->error = LastError();
  return ok;
}

// Reads up to size bytes of in into b (which has room for them); *got is
// what came. On a read error nothing of them stays.
bool ReadIntoBuffer(FileHandle in, WriteBuffer* b, uint32_t size, uint32_t* got) {
  uint32_t done = 0;
  while (done < size) {
    int64_t n = Sys().read(in, b->data + b->fill + done, size - done);
    if (n < 0) {
      common::KeepErrno();
      *got = 0;
      return false;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  b->fill += done;
  *got = done;
  return true;
}

}  // namespace

bool BufferWrites(FileHandle h) {
  if (h == kInvalidFile) return common::Fail(backend::InvalidArgumentCode());
  if (BufferOf(h)) return true;
  uint64_t pos = 0;
  if (!Sys().seek(h, 0, kSeekCurrent, &pos)) return common::FailErrno();
  void* data = Alloc(kBufferSize);
  if (!data) return false;
  std::lock_guard<std::mutex> hold(g_bufferSlotLock);
  for (int i = 0; i < kBufferSlots; ++i) {
    if (g_bufferedHandles[i].load(std::memory_order_relaxed) != kInvalidFile) continue;
    g_buffers[i] = WriteBuffer{static_cast<uint8_t*>(data), 0, pos, 0};
    g_bufferedHandles[i].store(h, std::memory_order_release);
    g_bufferedCount.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }
  Free(data);
  return common::Fail(backend::OutOfMemoryCode());  // every slot is taken
}

namespace {

// Sends what h's buffer holds and forgets the buffer; true when h had none.
bool EndBuffer(FileHandle h) {
  WriteBuffer* b = BufferOf(h);
  if (!b) return true;
  bool ok = Flush(h, b);
  int why = ok ? 0 : LastError();
  std::lock_guard<std::mutex> hold(g_bufferSlotLock);
  Free(b->data);
  *b = WriteBuffer{nullptr, 0, 0, 0};
  g_bufferedHandles[b - g_buffers].store(kInvalidFile, std::memory_order_release);
  g_bufferedCount.fetch_sub(1, std::memory_order_acq_rel);
  if (!ok) common::KeepError(why);
  return ok;
}

struct BufferTableInit {
  BufferTableInit() {
    for (auto& slot : g_bufferedHandles) slot.store(kInvalidFile);
  }
} g_bufferTableInit;

}  // namespace

bool ReadBytes(FileHandle h, void* buf, uint32_t size, uint32_t* got) {
  uint32_t done = 0;
  bool ok = h != kInvalidFile && (buf || size == 0);
  if (!ok) common::KeepError(backend::InvalidArgumentCode());
  if (WriteBuffer* b = ok ? BufferOf(h) : nullptr) ok = Flush(h, b);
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

bool ReadBytesAt(FileHandle h, uint64_t pos, void* buf, uint32_t size, uint32_t* got) {
  uint32_t done = 0;
  bool ok = h != kInvalidFile && (buf || size == 0);
  if (!ok) common::KeepError(backend::InvalidArgumentCode());
  while (ok && done < size) {
    int64_t n = Sys().readAt(h, static_cast<char*>(buf) + done, size - done, pos + done);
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
  WriteBuffer* b = ok ? BufferOf(h) : nullptr;
  if (b) ok = !Failed(b) && (size <= kBufferSize - b->fill || Flush(h, b));
  if (ok && b && size < kBufferSize) {
    std::memcpy(b->data + b->fill, buf, size);
    b->fill += size;
    done = size;
  } else if (ok) {
    ok = WriteThrough(h, buf, size, &done);
    if (b) {
      b->base += done;
      if (!ok) b->error = LastError();
    }
  }
  Written() += done;
  if (put) *put = done;
  return ok;
}

bool CopyBytes(FileHandle in, FileHandle out, void* buf, uint32_t size, uint32_t* copied) {
  // Into the output's buffer when it has one: a small file costs one read
  // and a share of one large write.
  WriteBuffer* b = BufferOf(out);
  if (b && size <= kBufferSize) {
    uint32_t got = 0;
    bool ok = (size <= kBufferSize - b->fill || Flush(out, b)) && !Failed(b) &&
              ReadIntoBuffer(in, b, size, &got);
    Written() += got;
    if (copied) *copied = got;
    return ok;
  }
  if (b && !Flush(out, b)) {
    if (copied) *copied = 0;
    return false;
  }
  // The system copies between the files itself, unless a test has swapped
  // the reads and writes, which must then see every byte.
  if (Sys().read == DefaultSys().read && Sys().write == DefaultSys().write) {
    uint32_t done = 0;
    backend::Copy how = backend::CopyBetweenFiles(in, out, size, &done);
    if (how != backend::kNotHere) {
      Written() += done;
      if (b) b->base += done;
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
  if (WriteBuffer* b = BufferOf(h))
    if (!Flush(h, b)) return false;
  if (Sys().size(h, size)) return true;
  common::KeepErrno();
  return false;
}

bool Seek(FileHandle h, int64_t move, SeekFrom from, uint64_t* pos) {
  if (h == kInvalidFile) {
    common::KeepError(backend::InvalidArgumentCode());
    return false;
  }
  WriteBuffer* b = BufferOf(h);
  if (b && from == kSeekCurrent && move == 0) {
    // Where the next byte goes, without asking the system.
    if (Failed(b)) return false;
    if (pos) *pos = b->base + b->fill;
    return true;
  }
  if (b && !Flush(h, b)) return false;
  uint64_t at = 0;
  if (Sys().seek(h, move, from, &at)) {
    if (b) b->base = at;
    if (pos) *pos = at;
    return true;
  }
  common::KeepErrno();
  return false;
}

bool CloseFile(FileHandle h) {
  if (h == kInvalidFile) {
    common::KeepError(backend::InvalidArgumentCode());
    return false;
  }
  // The buffer's last bytes first: a close that loses them is a failed write.
  bool flushed = EndBuffer(h);
  int why = flushed ? 0 : LastError();
  backend::ForgetFile(h);
  bool closed = Sys().close(h);
  if (!closed && flushed) common::KeepErrno();
  if (!flushed) common::KeepError(why);
  return flushed && closed;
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
