#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/folder_rules.h"
#include "app/install_flow.h"
#include "platform/elevation.h"

// The window's side of an install that the elevated helper runs
// (app/elevated_helper.h): starts the helper through pkexec with the
// hand-over, turns its lines into the window's events on a reader thread,
// and passes the window's pause, resume and cancel on. What the helper says
// is only shown: the window starts nothing on its word.
class ElevatedInstall {
 public:
  // `program`: the installer to start as the helper; empty for this program.
  explicit ElevatedInstall(InstallEvents* events, std::string program = {})
      : events_(events), program_(std::move(program)) {}
  ~ElevatedInstall();  // Shutdown
  ElevatedInstall(const ElevatedInstall&) = delete;
  ElevatedInstall& operator=(const ElevatedInstall&) = delete;

  // Starts the helper for `folder` and waits for its verdict on the folder
  // (the password prompt comes first and may take the user a while).
  // kRelaunched: the helper took the folder and installs; kNeedsAdmin: no
  // helper runs (pkexec missing, prompt declined); any other verdict is the
  // helper's refusal of the folder.
  FolderVerdict Start(const std::string& folder);
  bool Running() const { return running_; }
  // The installer to start as the helper from the next Start on.
  void SetProgram(const std::string& program) { program_ = program; }

  // The window's buttons. The state is the one the window asked for last.
  void Pause();
  void Resume();
  int32_t EngineState() const;
  // How the helper's start of the setup went (known once "done" arrived).
  SetupLaunch LaunchSetup() const;
  std::string downloadUrl() const;

  // Asks the helper to stop, waits a bounded time for its end, then ends the
  // channel and the reader thread. The helper stops when the channel ends.
  void Shutdown();

 private:
  void ReadLines();

  InstallEvents* events_;
  std::string program_;
  platform::HandoffChannel channel_;
  int pid_ = -1;
  std::thread reader_;
  std::atomic<bool> running_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> canceled_{false};
  mutable std::mutex mutex_;  // guards the two below and ended_
  std::string url_;
  SetupLaunch launch_ = SetupLaunch::kFailed;
  bool ended_ = false;  // the reader saw the channel's end
  std::condition_variable endedChanged_;
};
