// The stubs' end for running out of memory (stub_runtime.cpp).
#pragma once

#include <string>

namespace viewer {

// The program's name for the line that end writes ("NAME: out of memory");
// call once the name is known, before anything is made.
void SetOutOfMemoryName(const std::string& program);

}  // namespace viewer
