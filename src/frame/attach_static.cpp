// The load-time set-up through static initialisation, which runs when the
// module (or a program that links the library's code) is loaded.
#include "frame/frame.h"

namespace {
[[maybe_unused]] const int attached = (LibraryAttach(), 1);
}  // namespace
