// The DLL's load-time set-up: the loader calls DllMain once the C++ runtime
// of the module is ready. Plain types keep the system headers out of the
// library; the arguments are HINSTANCE, DWORD and LPVOID.
#include "frame/frame.h"

namespace {
const unsigned long kProcessAttach = 1;  // DLL_PROCESS_ATTACH
}  // namespace

extern "C" int __stdcall DllMain(void* /*instance*/, unsigned long reason, void* /*reserved*/) {
  if (reason == kProcessAttach) LibraryAttach();
  return 1;
}
