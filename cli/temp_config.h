// The configuration file mailpack writes for one build, and the interrupt
// handling that removes it (and the library's temporaries) on Ctrl-C.
#pragma once

#include <string>

namespace mailpack {

// From here on SIGINT, SIGTERM and SIGHUP (Win32: Ctrl-C, Ctrl-Break and
// console close) remove every registered temporary and end mailpack with
// kExitInterrupted. false when the handlers cannot be installed.
bool RemoveTemporariesOnInterrupt();
// Re-arms the handlers to end mailpack with kExitOk: the package is written.
bool FinishOnInterrupt();

// A configuration file in the temporary folder, registered as a temporary
// so that an interrupt removes it too; removed on destruction.
class TempConfig {
 public:
  TempConfig() = default;
  TempConfig(const TempConfig&) = delete;
  TempConfig& operator=(const TempConfig&) = delete;
  ~TempConfig();

  // Writes text to a fresh file; false with a one-line reason in *error.
  bool Create(const std::string& text, std::string* error);
  const std::string& path() const { return file_; }

 private:
  std::string file_;
  int slot_ = -1;
};

}  // namespace mailpack
