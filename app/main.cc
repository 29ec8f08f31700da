/*
 * Picks the window front end, or an empty one, at compile time; RunInstaller's result becomes the
 * exit status.
 */
#include "app/installer_main.h"
#ifdef PELORA_WINDOW_MODE
#include "app/window/window_mode.h"
#endif

int main(int argc, char** argv) {
#ifdef PELORA_WINDOW_MODE
  const WindowFrontEnd window{SetUpWindowToolkit, RunWindowMode};
#else
  const WindowFrontEnd window{};  // this build has no window
#endif
  return RunInstaller(argc, argv, window);
}
