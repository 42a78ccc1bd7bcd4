#include "progress.h"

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

}  // namespace

Progress::Progress(uint64_t total, const std::string& label, bool enabled)
    : total_(total), start_(plat::BytesWritten()), label_(label), enabled_(enabled) {
  oldHandler_ = plat::SetMessageHandler(&Progress::OnMessage, this);
  if (enabled_) drawer_ = std::thread(&Progress::Loop, this);
}

Progress::~Progress() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (drawer_.joinable()) drawer_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ClearLocked();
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
}

void Progress::DrawLocked() {
  std::string line = FormatProgress(plat::BytesWritten() - start_, total_, StderrColumns(), label_);
  // Pad over a longer earlier drawing.
  size_t pad = width_ > line.size() ? width_ - line.size() : 0;
  std::fprintf(stderr, "\r%s%*s", line.c_str(), static_cast<int>(pad), "");
  std::fflush(stderr);
  if (line.size() > width_) width_ = line.size();
  drawn_ = true;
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
  self->ClearLocked();
  ++self->boxes_;
  Report(line);
  return 1;
}

}  // namespace mailpack
