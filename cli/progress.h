// What mailpack shows while the library works: the library's message boxes
// as lines on standard error, and on a terminal a progress bar that a
// drawing thread of mailpack's own redraws from the bytes the process has
// written (the archive step does not pump messages, so the library's
// thread cannot be relied on to draw).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform.h"

namespace mailpack {

// Installs the message handler (and, when enabled, starts the drawing
// thread) for its lifetime; puts the previous handler back when it ends.
class Progress {
 public:
  // total: the bytes the build is expected to write (ExpectedWrites);
  // label: what the bar says it packs; enabled: draw the bar.
  Progress(uint64_t total, const std::string& label, bool enabled);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // How many boxes the library showed that named a file of the user's.
  int boxes() const { return boxes_; }
  // How many named one of the build's scratch files (not shown).
  int scratchBoxes() const { return scratchBoxes_; }

 private:
  static int OnMessage(const char* text, const char* caption, void* context);
  void Loop();
  void DrawLocked();
  void ClearLocked();

  uint64_t total_;
  uint64_t start_;  // plat::BytesWritten() when the build began
  std::string label_;
  bool enabled_;
  int boxes_ = 0;
  int scratchBoxes_ = 0;
  bool drawn_ = false;
  size_t width_ = 0;  // characters of the last drawing
  bool stop_ = false;
  std::mutex mutex_;  // standard error and the fields above
  std::condition_variable wake_;
  std::thread drawer_;
  plat::MessageHandler oldHandler_ = nullptr;
};

}  // namespace mailpack
