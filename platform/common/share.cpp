// The process's one share of the layer's state (see share.h): this body's
// own, and the other body's that it must use instead.
#include "common/share.h"

#include "common/backend.h"

namespace plat {
namespace common {

const Share* OwnShare() {
  static const Share own = {sizeof(Share),
                            &LocalSys(),
                            &LocalBytesWritten(),
                            &ShowMessage,
                            &SetMessageHandler,
                            &PumpMessages,
                            &SetPumpHook,
                            &KeepError,
                            &LastError,
                            &SetLastError,
                            &ExcludeLocal,
                            &ClearExcludedSources,
                            &IsExcludedSource,
                            &RegisterTemporary,
                            &UnregisterTemporary,
                            &RemoveTemporaries,
                            &RemoveTemporariesOnInterrupt,
                            &CreateNewTemporary,
                            &SweepTemporaries,
                            &SweptSoFar,
                            &SetErrorLineOpen};
  return &own;
}

const Share* Remote() {
  // The body that holds the share finds itself, once, and never looks again.
  static std::atomic<bool> holder{false};
  if (holder.load(std::memory_order_relaxed)) return nullptr;
  const Share* found = backend::FindShare();
  if (!found) return nullptr;
  if (found == OwnShare()) {
    holder.store(true, std::memory_order_relaxed);
    return nullptr;
  }
  return found->size == sizeof(Share) ? found : nullptr;
}

}  // namespace common
}  // namespace plat

extern "C" const void* TralvoPlatformShare(void) { return plat::common::OwnShare(); }
