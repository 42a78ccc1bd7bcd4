// The share on POSIX: the layer is one shared library, so there is no other
// body's share to find.
#include "common/share.h"

namespace plat {

const common::Share* backend::FindShare() { return nullptr; }

}  // namespace plat
