#pragma once

#include "app/installer_main.h"

// The window front end: runs the main window until its orderly shutdown and
// returns the exit status (0). The window module provides it; a build without
// the window gets a stand-in that explains how to install without one.
int RunWindowMode(StartupContext& context);
