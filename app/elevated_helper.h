#pragma once

#include <string>

#include "platform/elevation.h"

// The lines the user's window and the elevated helper exchange over the
// hand-over channel. The helper says, in this order: "ready" (the
// hand-over arrived), "folder <FolderVerdict>" (its checks and the creation),
// then "progress <percent>" any number of times, and at the end either
// "lookup <1 aborted | 0 failed>", or "url <package address>", "setup
// <SetupLaunch>" when the download succeeded, and "done <succeeded 0|1>
// <canceled 0|1>". The window says only "pause", "resume" and "cancel".
inline constexpr char kHelperFolder[] = "folder ";
inline constexpr char kHelperProgress[] = "progress ";
inline constexpr char kHelperLookup[] = "lookup ";
inline constexpr char kHelperUrl[] = "url ";
inline constexpr char kHelperSetup[] = "setup ";
inline constexpr char kHelperDone[] = "done ";
inline constexpr char kHelperPause[] = "pause";
inline constexpr char kHelperResume[] = "resume";
inline constexpr char kHelperCancel[] = "cancel";

// The administrator's copy as a helper (Linux): it never connects to the
// display. It checks and creates `folderText`, runs the whole install as
// root (lookup, download, checks, the setup's start, with their reports)
// and tells the window over `channel` how it goes. From the window it takes
// nothing but the three commands; the channel's end counts as "cancel".
// Returns the silent run's exit status for the same outcome.
int RunElevatedHelper(const std::string& folderText, platform::HandoffChannel channel);
