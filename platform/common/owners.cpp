// Owners of temporaries: each process that registers temporaries keeps one
// record, "<pid>-<n>.own" in a private folder of the user's (n tells apart the
// copies of the layer that Win32 modules link in), locked while the
// process lives; a sweep removes what a process that is gone (a killed
// build) left behind, and never touches a live one's.
//
// A record is a tag line, then one line per change: "+<path>" when a
// temporary is registered (before the file is made), "-<path>" when it is
// forgotten. The record is made (create-new), locked and tagged before its
// first line, and removed when its last temporary is forgotten or the
// process ends normally. A record whose lock can be taken has no live owner:
// the files it still lists go (unless something else holds a lock on one,
// such as an archive lock another build waits on), then the record.
//
// Records are bookkeeping: their calls go around the fault table (the
// backend's Raw* calls), so a test that fails the n-th write of a build sees
// only the build's own.
//
// Divisions
//   1. the record   - NoteTemporary, ForgetTemporaryNote, OwnerRecordForSignal
//   2. sweeping     - SweepTemporaries, SweptSoFar

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/backend.h"
#include "common/share.h"
#include "platform.h"

namespace plat {

namespace {

const char kTag[] = "owner of temporaries\n";
const char kSuffix[] = ".own";
constexpr size_t kMostRead = 4u << 20;  // a record lists at most a few hundred paths

std::mutex g_lock;
bool g_swept = false;                // this process has swept the records
SweptTemporaries g_total{0, 0};      // what its sweeps removed
FileHandle g_record = kInvalidFile;  // this process's record, while it has temporaries
int g_noted = 0;                     // temporaries it lists
char g_recordPath[1024];             // for the signal handler
std::atomic<bool> g_recordLive{false};

// ---------------------------------------------------------------- 2. sweeping

// Removes the file at path unless another handle holds a lock on it; its
// size into *bytes. True when it went.
bool RemoveUnheld(const std::string& path, uint64_t* bytes) {
  if (!backend::RawIsFile(path.c_str())) return false;
  FileHandle h = backend::RawOpen(path.c_str());
  if (h == kInvalidFile) return false;  // Win32: open elsewhere
  bool free = backend::RawTryLock(h);
  uint64_t size = 0;
  if (free && !backend::RawSize(h, &size)) size = 0;
  backend::RawClose(h);
  if (!free || !backend::RawRemove(path.c_str())) return false;
  *bytes = size;
  return true;
}

// True when name is "<digits>-<digits>.own".
bool IsRecordName(const std::string& name) {
  const size_t suffix = sizeof kSuffix - 1;
  if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0) return false;
  size_t dashes = 0;
  for (size_t i = 0; i + suffix < name.size(); ++i) {
    if (name[i] == '-' && i > 0 && i + suffix + 1 < name.size()) ++dashes;
    else if (name[i] < '0' || name[i] > '9') return false;
  }
  return dashes == 1;
}

// The paths text still lists as live, in the order they were added.
std::vector<std::string> LivePaths(const std::string& text) {
  std::vector<std::string> live;
  size_t at = sizeof kTag - 1;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // cut short by the kill: never made
    std::string path = text.substr(at + 1, end - at - 1);
    if (text[at] == '+') {
      live.push_back(path);
    } else if (text[at] == '-') {
      for (size_t i = live.size(); i-- > 0;)
        if (live[i] == path) {
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
    }
    at = end + 1;
  }
  return live;
}

// One record: its listed files and itself go when its owner is gone.
void SweepRecord(const std::string& record, SweptTemporaries* swept) {
  FileHandle h = backend::RawOpen(record.c_str());
  if (h == kInvalidFile) return;
  if (!backend::RawTryLock(h)) {
    backend::RawClose(h);  // its owner lives
    return;
  }
  std::string text = backend::RawRead(h, kMostRead);
  // Untagged: being made this instant, or not a record.
  if (text.compare(0, sizeof kTag - 1, kTag) != 0) {
    backend::RawClose(h);
    return;
  }
  for (const std::string& path : LivePaths(text)) {
    uint64_t bytes = 0;
    if (!RemoveUnheld(path, &bytes)) continue;
    ++swept->files;
    swept->bytes += bytes;
  }
  // Removed while still locked where the system allows it.
  bool gone = backend::RawRemove(record.c_str());
  backend::RawClose(h);
  if (!gone) backend::RawRemove(record.c_str());
}

// Sweeps every record once per process; under g_lock.
void SweepLocked(SweptTemporaries* swept) {
  if (g_swept) return;
  g_swept = true;
  std::string folder = backend::OwnersFolder();
  if (folder.empty()) return;
  SweptTemporaries here{0, 0};
  for (const std::string& name : backend::RawList(folder.c_str()))
    if (IsRecordName(name)) SweepRecord(folder + name, &here);
  g_total.files += here.files;
  g_total.bytes += here.bytes;
  if (swept) {
    swept->files += here.files;
    swept->bytes += here.bytes;
  }
}

// ---------------------------------------------------------------- 1. the record

void Append(const char* mark, const char* path) {
  std::string line = std::string(mark) + path + "\n";
  backend::RawWrite(g_record, line.data(), line.size());
}

void CloseRecord() {
  g_recordLive.store(false);
  backend::RawRemove(g_recordPath);
  backend::RawClose(g_record);
  g_record = kInvalidFile;
  g_noted = 0;
}

// Makes this process's record; false when there can be none.
bool OpenRecord() {
  std::string folder = backend::OwnersFolder();
  if (folder.empty()) return false;
  std::string path;
  FileHandle h = kInvalidFile;
  for (int n = 0; n < 100 && h == kInvalidFile; ++n) {
    path = folder + std::to_string(ProcessId()) + "-" + std::to_string(n) + kSuffix;
    if (path.size() >= sizeof g_recordPath) return false;
    h = backend::RawCreate(path.c_str());
  }
  if (h == kInvalidFile) return false;
  if (!backend::RawTryLock(h) || !backend::RawWrite(h, kTag, sizeof kTag - 1)) {
    backend::RawClose(h);
    backend::RawRemove(path.c_str());
    return false;
  }
  std::memcpy(g_recordPath, path.c_str(), path.size() + 1);
  g_record = h;
  g_recordLive.store(true);
  return true;
}

// A process that ends normally took care of its temporaries itself.
struct RecordAtExit {
  ~RecordAtExit() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_record != kInvalidFile) CloseRecord();
  }
} g_atExit;

}  // namespace

bool SweepTemporaries(SweptTemporaries* swept) {
  if (const common::Share* share = common::Remote()) return share->sweepTemporaries(swept);
  int saved = LastError(), system = backend::SystemError();
  bool ok = common::Guarded(false, [&] {
    std::lock_guard<std::mutex> hold(g_lock);
    SweepLocked(swept);
    return true;
  });
  SetLastError(saved);
  backend::SetSystemError(system);
  return ok;
}

SweptTemporaries SweptSoFar() {
  if (const common::Share* share = common::Remote()) return share->sweptSoFar();
  std::lock_guard<std::mutex> hold(g_lock);
  return g_total;
}

namespace common {

bool NoteTemporary(const char* full) {
  // A line break would end the line early; such a path goes unrecorded.
  if (std::strchr(full, '\n')) return false;
  int saved = LastError(), system = backend::SystemError();
  bool noted = Guarded(false, [&] {
    std::lock_guard<std::mutex> hold(g_lock);
    SweepLocked(nullptr);
    if (g_record == kInvalidFile && !OpenRecord()) return false;
    Append("+", full);
    ++g_noted;
    return true;
  });
  SetLastError(saved);
  backend::SetSystemError(system);
  return noted;
}

void ForgetTemporaryNote(const char* full) {
  int saved = LastError(), system = backend::SystemError();
  Guarded(false, [&] {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_record == kInvalidFile) return false;
    if (--g_noted <= 0)
      CloseRecord();
    else
      Append("-", full);
    return true;
  });
  SetLastError(saved);
  backend::SetSystemError(system);
}

const char* OwnerRecordForSignal() { return g_recordLive.load() ? g_recordPath : nullptr; }

}  // namespace common

}  // namespace plat
