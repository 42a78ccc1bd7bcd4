// What mailpack shows while the library works: a progress bar on a terminal,
// drawn from the platform's pump hook, and the library's message boxes as
// lines on standard error.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform.h"

namespace mailpack {

// Installs the pump hook (when enabled) and the message handler for its
// lifetime and puts the previous ones back when it ends.
class Progress {
 public:
  // total: the bytes the job is expected to write; enabled: draw the bar.
  Progress(uint64_t total, bool enabled);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Erases the bar, if one is drawn, so that a message can take the line.
  void ClearLine();

 private:
  static void OnPump(void* context);
  static int OnMessage(const char* text, const char* caption, void* context);
  void Draw();

  uint64_t total_;
  uint64_t start_;  // plat::BytesWritten() when the job began
  bool enabled_;
  bool drawn_ = false;
  int width_ = 0;  // columns of the last drawing
  std::chrono::steady_clock::time_point last_;
  plat::PumpHook oldHook_ = nullptr;
  plat::MessageHandler oldHandler_ = nullptr;
};

// The bar's text for done of total bytes in at most columns characters.
// total 0 shows only the bytes done.
void FormatProgress(uint64_t done, uint64_t total, int columns, char* out, size_t size);

}  // namespace mailpack
