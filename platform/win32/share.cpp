// The share on Win32: the archive library holds it (see common/share.h).
// It is looked up on each use, never kept: a module that is unloaded takes
// its share with it, and this body then works on its own again.
#include "common/share.h"
#include "win32/internal.h"

namespace plat {

const common::Share* backend::FindShare() {
  DWORD saved = GetLastError();
  const common::Share* found = nullptr;
  if (HMODULE holder = GetModuleHandleA(TRALVO_SHARE_MODULE)) {
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(
        reinterpret_cast<void*>(GetProcAddress(holder, "TralvoPlatformShare")));
    if (entry) found = static_cast<const common::Share*>(entry());
  }
  ::SetLastError(saved);
  return found;
}

}  // namespace plat
