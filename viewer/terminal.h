// Whether the stub's standard error is a terminal (a progress line is then
// drawn there). One body per platform; CMake picks it.
#pragma once

namespace viewer {

bool StderrIsTerminal();

}  // namespace viewer
