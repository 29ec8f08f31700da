// Stand-in for builds without the main window.
#include <cstdio>

#include "app/window_mode.h"

int RunWindowMode(StartupContext& /*context*/) {
  std::fprintf(stderr,
               "pelora-installer: this build has no window; install with -silent "
               "[-dir:<folder>] (see -help)\n");
  return 0;
}
