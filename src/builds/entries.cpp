// The two exported entries: MakeEXE32's wrapper (long-name mode and the
// current directory around the build) and MakeEXE's.
#include "Tralvo32.h"
#include "builds/build.h"
#include "frame/frame.h"
#include "frame/temporaries.h"
#include "platform.h"

int TRALVO_CALL MakeEXE32(char* iniPath, int option, int /*reserved*/) {
  // 1. Remember the current directory; one too long for the usual buffer is
  // remembered in a larger one, and one that cannot be had stops the call.
  char saved[kPathSize];
  char* remembered = saved;
  uint32_t n = plat::GetCwd(saved, kPathSize);
  if (n >= kPathSize) {
    remembered = static_cast<char*>(plat::Alloc(n));
    if (!remembered) return 0;
    uint32_t again = plat::GetCwd(remembered, n);
    if (again == 0 || again >= n) n = 0;
  }
  if (n == 0) {
    if (remembered != saved) plat::Free(remembered);
    return 0;
  }

  // 2.-6. The build in long-name mode, then the directory back.
  LongNameMode = 1;
  int result = 0;
  // The two entries are the only places that catch: the library throws
  // nothing itself, but nothing thrown below may leave a C entry.
  try {
    result = BuildExe32(iniPath, option);
  } catch (...) {
    DiscardAllTemporaries();
    result = 0;
  }
  LongNameMode = 0;
  // The files the build registered as its own are its own no longer.
  plat::ClearExcludedSources();
  SavedError why = SaveError();
  ChangeDir(remembered);
  RestoreError(why);
  if (remembered != saved) plat::Free(remembered);
  return result;
}

// The two entries are the only places that catch: the library throws
// nothing itself, but nothing thrown below may leave a C entry.
int TRALVO_CALL MakeEXE(char* iniPath) {
  int result = 0;
  try {
    result = BuildExe(iniPath);
  } catch (...) {
    DiscardAllTemporaries();
    result = 0;
  }
  // The files the build registered as its own are its own no longer.
  plat::ClearExcludedSources();
  return result;
}
