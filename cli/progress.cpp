#include "progress.h"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "host_os.h"
#include "progress_model.h"
#include "report.h"

namespace mailpack {

namespace {

// About ten drawings a second.
constexpr std::chrono::milliseconds kRedrawEvery(100);
// The bar is not drawn before the build has run this long.
constexpr std::chrono::milliseconds kFirstDrawing(300);
// Boxes of one caption shown before the rest are only counted: one fault
// deep in a tree gives a box for every folder on the way back.
constexpr int kShownPerCaption = 3;

}  // namespace

namespace {

// The bytes read through the platform's read entry since the process began
// counting, and the entry the counting wraps. A copy inside the system (the
// package taking its archive) is not counted: it costs a fraction of what
// reading and deflating the sources does.
std::atomic<uint64_t> gBytesRead{0};
int64_t (*gRead)(plat::FileHandle, void*, uint32_t) = nullptr;

int64_t CountedRead(plat::FileHandle h, void* buf, uint32_t size) {
  int64_t n = gRead(h, buf, size);
  if (n > 0) gBytesRead += static_cast<uint64_t>(n);
  return n;
}

void CountReads(bool on) {
  plat::SysTable& sys = plat::Sys();
  if (on) {
    gRead = sys.read;
    if (gRead) sys.read = &CountedRead;
  } else {
    if (gRead) sys.read = gRead;
  }
}

}  // namespace

Progress::Progress(const BuildSizes& sizes, const std::string& label, bool enabled)
    : sizes_(sizes),
      archive_(EstimatedArchive(sizes)),
      start_(plat::BytesWritten()),
      label_(label),
      enabled_(enabled) {
  oldHandler_ = plat::SetMessageHandler(&Progress::OnMessage, this);
  if (enabled_) {
    CountReads(true);
    readStart_ = gBytesRead;
    drawer_ = std::thread(&Progress::Loop, this);
  }
}

Progress::~Progress() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (drawer_.joinable()) {
    drawer_.join();
    CountReads(false);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
    for (const auto& [caption, count] : perCaption_)
      if (count > kShownPerCaption)
        Report(std::to_string(count - kShownPerCaption) + " more '" + caption +
               "' messages like these (not shown)");
  }
  // The platform does not hand back the old context; the handler mailpack
  // replaces is the default, which takes none.
  plat::SetMessageHandler(oldHandler_, nullptr);
}

void Progress::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wake_.wait_for(lock, kFirstDrawing, [this] { return stop_; })) return;
  while (!stop_) {
    DrawLocked();
    wake_.wait_for(lock, kRedrawEvery, [this] { return stop_; });
  }
}

void Progress::ClearLocked() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(width_), "");
  std::fflush(stderr);
  drawn_ = false;
  plat::SetErrorLineOpen(false);
}

uint64_t Progress::WorkLocked() {
  uint64_t written = plat::BytesWritten() - start_, read = gBytesRead - readStart_;
  // Pass one of the long-name build tells what its archive comes to.
  if (!sizes_.shortBuild && !archived_) {
    uint64_t measured = MeasuredArchive(sizes_, read, written);
    if (measured != 0) archive_ = measured;
    archived_ = read >= sizes_.bytes;
  }
  return read + written;
}

void Progress::DrawLocked() {
  uint64_t done = WorkLocked();
  uint64_t total = ExpectedWork(sizes_, archive_);
  // The estimate changes as the build goes: the bar moves on to it steadily
  // and never goes back.
  shown_ = NextShown(shown_, PercentShown(done, total));
  std::string line = FormatPercent(total == 0 ? -1 : shown_, StderrColumns(), label_);
  // Pad over a longer earlier drawing.
  size_t pad = width_ > line.size() ? width_ - line.size() : 0;
  plat::WriteText(2, ("\r" + line + std::string(pad, ' ')).c_str(), false);
  if (line.size() > width_) width_ = line.size();
  drawn_ = true;
  plat::SetErrorLineOpen(true);
}

int Progress::OnMessage(const char* text, const char* caption, void* context) {
  int code = plat::LastError();
  auto* self = static_cast<Progress*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  std::string line = BoxLine(text, caption, code);
  if (line.empty()) {
    ++self->scratchBoxes_;
    return 1;
  }
  ++self->boxes_;
  if (++self->perCaption_[caption ? caption : ""] > kShownPerCaption) return 1;
  self->ClearLocked();
  Report(line);
  return 1;
}

}  // namespace mailpack
