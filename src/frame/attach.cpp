// Load-time set-up: records ModuleDir. Its trigger is chosen per platform by
// the build: a static initialiser (attach_static.cpp) or DllMain (dllmain.cpp).
#include <cstring>

#include "frame/frame.h"
#include "platform.h"

void LibraryAttach() {
  ModuleDir[0] = '\0';
  char file[kPathSize];
  uint32_t n = plat::ModulePath(reinterpret_cast<const void*>(&LibraryAttach), file, kPathSize);
  if (n == 0 || n >= kPathSize - 1) return;  // none, or possibly cut short

  char drive[3];
  char dir[kComponentMax + 1];
  char base[kComponentMax + 1];
  char ext[kComponentMax + 1];
  SplitPath(file, drive, dir, base, ext);
  // A component cut by SplitPath would name another folder: leave ModuleDir empty.
  if (std::strlen(drive) + std::strlen(dir) + std::strlen(base) + std::strlen(ext) != n) return;
  if (MakePath(ModuleDir, kPathSize, drive, dir, "", "") >= kPathSize) ModuleDir[0] = '\0';
}
