// Load-time set-up: runs once when the library is attached to a process.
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

namespace {
// Static initialisation runs when the module is loaded, on every platform.
[[maybe_unused]] const int attached = (LibraryAttach(), 1);
}  // namespace
