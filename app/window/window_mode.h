#pragma once

#include "app/startup_context.h"

// The window front end in two steps, so that nothing is reported of a window
// that cannot show: SetUpWindowToolkit opens the display and the skin (false,
// with the reason on stderr, when there is no display); RunWindowMode runs
// the main window until its orderly shutdown, tears the toolkit down and
// returns the exit status (0). RunWindowMode sets the toolkit up itself when
// that has not happened yet. The entry point hands both to RunInstaller
// (app/installer_main.h); a build without the window has neither.
bool SetUpWindowToolkit();
int RunWindowMode(StartupContext& context);
