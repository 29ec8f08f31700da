#pragma once

#include "app/installer_main.h"

// The window front end in two steps, so that nothing is reported of a window
// that cannot show: SetUpWindowToolkit opens the display and the skin (false,
// with the reason on stderr, when there is no display or no window in this
// build); RunWindowMode runs the main window until its orderly shutdown,
// tears the toolkit down and returns the exit status (0). RunWindowMode sets
// the toolkit up itself when that has not happened yet. The window module
// provides both; a build without the window gets stand-ins that explain how
// to install without one.
bool SetUpWindowToolkit();
int RunWindowMode(StartupContext& context);
