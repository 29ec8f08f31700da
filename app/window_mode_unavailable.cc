// Stand-in for builds without the main window.
#include <cstdio>

#include "app/window_mode.h"

bool SetUpWindowToolkit() {
  std::fprintf(stderr,
               "pelora-installer: this build has no window; install with -silent "
               "[-dir:<folder>] (see -help)\n");
  return false;
}

int RunWindowMode(StartupContext& /*context*/) {
  return SetUpWindowToolkit() ? 0 : kNoWindowExit;
}
