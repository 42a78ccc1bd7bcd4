// A module's failure for its C caller. Alone in its file: "unpack.dll" needs
// it but none of the copying beside it, and the Windows linker keeps a whole
// file once any of it is used.
#include "copy_range.h"

namespace viewer {

int ReturnError(const std::string& why, char* error, uint32_t errorSize) {
  if (error && errorSize) {
    size_t n = why.size() < errorSize - 1 ? why.size() : errorSize - 1;
    why.copy(error, n);
    error[n] = '\0';
  }
  return 1;
}

}  // namespace viewer
