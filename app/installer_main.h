#pragma once

#include <string>

#include "app/startup_context.h"

// The name of the per-user single-instance lock.
inline constexpr char kInstanceName[] = "A4C7484D93AE4827A1E67054EA7109FA";

// The window front end (app/window/window_mode.h), which the entry point of a build
// with the window hands in: both functions, or neither in a build without one.
struct WindowFrontEnd {
  bool (*setUp)() = nullptr;
  int (*run)(StartupContext& context) = nullptr;
};

// The process entry point shared by both modes: command line, single
// instance, engine set-up, the window toolkit (window mode), identifier and
// channel, report 23, then the window or the silent run, and the tear-down.
// Returns the process exit status.
int RunInstaller(int argc, const char* const* argv, const WindowFrontEnd& window);

// The help text of -help.
std::string InstallerUsage();
