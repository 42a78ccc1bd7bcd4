// Reading back what the package writer wrote, and watching the platform's
// message boxes and pump.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

namespace testing_support {

inline uint32_t U32At(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
inline uint16_t U16At(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// The marker's bytes as they stand in a package.
inline std::string MarkerBytes() {
  return std::string("\xFFMarovex\xFFViewer\xFF", 16);
}

// Records every message box shown while it lives.
class BoxRecorder {
 public:
  BoxRecorder() { old_ = plat::SetMessageHandler(&Record, this); }
  ~BoxRecorder() { plat::SetMessageHandler(old_, nullptr); }
  std::vector<std::pair<std::string, std::string>> boxes;  // caption, text

 private:
  static int Record(const char* text, const char* caption, void* self) {
    static_cast<BoxRecorder*>(self)->boxes.emplace_back(caption, text);
    return 1;
  }
  plat::MessageHandler old_;
};

// Counts pump passes while it lives.
class PumpCounter {
 public:
  PumpCounter() { old_ = plat::SetPumpHook(&Count, this); }
  ~PumpCounter() { plat::SetPumpHook(old_, nullptr); }
  int passes = 0;

 private:
  static void Count(void* self) { ++static_cast<PumpCounter*>(self)->passes; }
  plat::PumpHook old_;
};

// Puts the saved system-call table back when it goes.
class SysRestorer {
 public:
  SysRestorer() : saved_(plat::Sys()) {}
  ~SysRestorer() { plat::Sys() = saved_; }

 private:
  plat::SysTable saved_;
};

}  // namespace testing_support
