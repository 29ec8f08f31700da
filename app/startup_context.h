#pragma once

#include <string>

#include "app/command_line_parser.h"
#include "common/translation.h"
#include "platform/single_instance.h"

// The main window's identity (the title is shown through Translate()).
inline constexpr char kMainWindowClass[] = "DlgMainC3789B923C0";
inline constexpr char kMainWindowTitle[] = PELORA_TR_NOOP("Pelora动态壁纸");

// Exit status of a window run whose window could not open (no display): an
// elevated copy started for its window must not look started.
inline constexpr int kNoWindowExit = 1;

// What the start-up hands to the front end that runs next.
struct StartupContext {
  const CommandLineParser& commandLine;
  // The first instance's lock; the window sets its activate handler, which
  // runs on the lock's listener thread when a later instance starts.
  platform::SingleInstance& instance;
  std::string channel;
  std::string deviceId;
  // The folder field's first text (-dir:), empty for the default folder.
  std::string folder = {};
  // Started elevated by another copy that waits for the window (-handoff).
  bool signalReady = false;
};
