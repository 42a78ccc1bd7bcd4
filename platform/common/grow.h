// The grow-and-retry loop of calls that fill a caller's buffer and say when it was too small.
#pragma once

#include <cstddef>

namespace plat {
namespace common {

// What one call of a fill step gave: the buffer holds the answer, the call
// failed (its reason kept by the step), or the buffer was too small.
enum class Fill { kDone, kFailed, kTooSmall };

// Calls fill(*buf) and, while it answers kTooSmall, doubles buf and calls it
// again; gives up with kTooSmall once buf holds at least most elements.
template <typename Buffer, typename F>
Fill GrowUntilFilled(Buffer* buf, size_t most, F&& fill) {
  for (;;) {
    Fill r = fill(*buf);
    if (r != Fill::kTooSmall || buf->size() >= most) return r;
    buf->resize(buf->size() * 2);
  }
}

}  // namespace common
}  // namespace plat
