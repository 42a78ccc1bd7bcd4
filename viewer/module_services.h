// The support module's side of ModuleServices (see modules.h): its entries
// refuse to run until the loader's services are attached.
#pragma once

#include <cstdint>

namespace viewer {

// True when AttachServices took a table that fits; otherwise false with
// the reason in error (cut to fit).
bool ServicesReady(char* error, uint32_t errorSize);

}  // namespace viewer
