// POSIX tests that send signals to a child they forked: the child first puts
// the signals back to their defaults. A test program started as a background
// job inherits SIGINT ignored (and maybe a blocked mask), and the platform
// layer rightly leaves an ignored signal alone.
#pragma once

#include <signal.h>

namespace testing_support {

// SIGINT, SIGTERM and SIGHUP at their defaults, and no signal blocked.
inline void DefaultSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
}

}  // namespace testing_support
