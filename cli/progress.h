// What mailpack shows while the library works: the library's message boxes
// as lines on standard error, and on a terminal a progress bar that a
// drawing thread of mailpack's own redraws from the bytes the process has
// read and written (the archive step does not pump messages, so the
// library's thread cannot be relied on to draw). The bytes read are counted
// through the platform's table of system calls, whose read entry Progress
// wraps for its lifetime.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform.h"
#include "progress_model.h"

namespace mailpack {

// Installs the message handler (and, when enabled, starts the drawing
// thread) for its lifetime; puts the previous handler back when it ends.
class Progress {
 public:
  // sizes: what the build works on (ExpectedWork); label: what the bar says
  // it packs; enabled: draw the bar.
  Progress(const BuildSizes& sizes, const std::string& label, bool enabled);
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

  // The bytes read and written since the build began.
  uint64_t WorkLocked();

  BuildSizes sizes_;
  uint64_t archive_;        // the long-name build's archive as last measured
  bool archived_ = false;   // every source is read: archive_ holds what was written
  int shown_ = 0;           // the percentage last drawn
  uint64_t start_;      // plat::BytesWritten() when the build began
  uint64_t readStart_ = 0;  // the bytes read then
  std::string label_;
  bool enabled_;
  int boxes_ = 0;
  int scratchBoxes_ = 0;
  std::map<std::string, int> perCaption_;  // the boxes of each caption shown so far
  bool drawn_ = false;
  size_t width_ = 0;  // characters of the last drawing
  bool stop_ = false;
  std::mutex mutex_;  // standard error and the fields above
  std::condition_variable wake_;
  std::thread drawer_;
  plat::MessageHandler oldHandler_ = nullptr;
};

}  // namespace mailpack
