/*
 * Relays an install that runs in a separate elevated process. Start launches the helper, reads its
 * folder verdict on the calling thread and, once the folder is accepted, leaves receiving to the
 * reader thread. ReadLines raises the events on that thread and stores the address and the setup
 * result under mutex_ for the getters. Shutdown asks the helper to stop and joins the thread; the
 * destructor runs it too.
 */
#include "app/elevated_install.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>

#include "app/elevated_helper.h"
#include "app/elevated_session.h"
#include "common/debug_log.h"
#include "platform/file.h"
#include "platform/self_path.h"

namespace {

// The helper checks the folder right after the hand-over.
constexpr int kVerdictTimeoutMs = 60000;
// A stopping helper waits for its download's run and its lookup to end.
constexpr auto kStopTimeout = std::chrono::seconds(30);
constexpr int32_t kEngineDownloading = 1;
constexpr int32_t kEnginePaused = 2;

bool StartsWith(const std::string& line, const char* prefix, std::string* rest) {
  const std::string head(prefix);
  if (line.compare(0, head.size(), head) != 0) return false;
  *rest = line.substr(head.size());
  return true;
}

// A number the helper sent; -1 for anything else.
int Number(const std::string& text) {
  // Three digits at most keep atoi far from overflow and still hold a full percentage: "100" gives
  // 100, while "1000", "-5" and an empty text give -1.
  if (text.empty() || text.size() > 3 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return std::atoi(text.c_str());
}

}  // namespace

ElevatedInstall::~ElevatedInstall() {
  Shutdown();
}

FolderVerdict ElevatedInstall::Start(const std::string& folder) {
  const std::string self = program_.empty() ? platform::SelfExecutablePath() : program_;
  // A second Start while running_ is set is turned away, since assigning to a joinable reader_
  // would terminate the program.
  if (self.empty() || running_) return FolderVerdict::kNeedsAdmin;
  std::string directory, name;
  platform::SplitPath(self, &directory, &name);
  if (!platform::StartElevatedHelper(self, {"-runasadmin", "-dir:" + folder, "-handoff"}, directory,
                                     HandedOverEnvironment(), &channel_, &pid_)) {
    return FolderVerdict::kNeedsAdmin;
  }
  std::string line, rest;
  int verdict = -1;
  // A timeout, a closed channel or a different line leaves verdict at -1, which the switch below
  // turns into kNeedsAdmin. "folder 5" gives 5, kUnsafe.
  if (channel_.ReceiveLine(&line, kVerdictTimeoutMs) && StartsWith(line, kHelperFolder, &rest)) {
    verdict = Number(rest);
  }
  if (verdict != static_cast<int>(FolderVerdict::kAccepted)) {
    // Ended before the wait, because the channel's end is what stops a helper that is still
    // running.
    channel_.Shutdown();
    platform::WaitForHelper(pid_);
    pid_ = -1;
    switch (verdict) {
      case static_cast<int>(FolderVerdict::kNotWritable):
      case static_cast<int>(FolderVerdict::kUnsafe):
      case static_cast<int>(FolderVerdict::kNoExec):
      case static_cast<int>(FolderVerdict::kCreateFailed):
        return static_cast<FolderVerdict>(verdict);
      default:
        return FolderVerdict::kNeedsAdmin;
    }
  }
  // Stays true after the helper has finished, until Shutdown has joined the thread.
  running_ = true;
  reader_ = std::thread([this] { ReadLines(); });
  return FolderVerdict::kRelaunched;
}

void ElevatedInstall::ReadLines() {
  std::string line, rest;
  bool finished = false;
  while (!finished && channel_.ReceiveLine(&line)) {
    if (StartsWith(line, kHelperProgress, &rest)) {
      const int percent = Number(rest);
      if (percent >= 0 && percent <= 100) events_->OnProgress(percent);
    } else if (StartsWith(line, kHelperLookup, &rest)) {
      events_->OnLookupDone(rest == "1");
      finished = true;
    } else if (StartsWith(line, kHelperUrl, &rest)) {
      std::lock_guard<std::mutex> lock(mutex_);
      url_ = rest;
    } else if (StartsWith(line, kHelperSetup, &rest)) {
      const int launch = Number(rest);
      std::lock_guard<std::mutex> lock(mutex_);
      launch_ = launch == static_cast<int>(SetupLaunch::kStarted) ? SetupLaunch::kStarted
                                                                  : SetupLaunch::kFailed;
    } else if (StartsWith(line, kHelperDone, &rest)) {
      // "1 0" reports success, "0 1" a canceled download and "0 0" a failed one. The mutex is not
      // held here, so a handler may call LaunchSetup or downloadUrl.
      events_->OnDownloadDone(rest == "1 0", rest.size() == 3 && rest[2] == '1');
      finished = true;
    }
  }
  // A helper that ended without its outcome failed, unless the window stopped it.
  if (!finished) events_->OnDownloadDone(false, canceled_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  endedChanged_.notify_all();
}

void ElevatedInstall::Pause() {
  // paused_ changes only when the command was sent, so a failed send leaves EngineState as it was.
  if (running_ && channel_.SendLine(kHelperPause)) paused_ = true;
}

void ElevatedInstall::Resume() {
  if (running_ && channel_.SendLine(kHelperResume)) paused_ = false;
}

int32_t ElevatedInstall::EngineState() const {
  return paused_ ? kEnginePaused : kEngineDownloading;
}

// Starts nothing: it returns what the helper reported, and kFailed until that report arrives.
SetupLaunch ElevatedInstall::LaunchSetup() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return launch_;
}

std::string ElevatedInstall::downloadUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

// Must not be called from an event callback: on the reader thread the wait would time out and the
// join would be of the thread itself.
void ElevatedInstall::Shutdown() {
  if (!running_) return;
  // Set before the command goes out, so a reader that sees the channel end without an outcome
  // reports a cancel, not a failure.
  canceled_ = true;
  channel_.SendLine(kHelperCancel);
  bool ended;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended = endedChanged_.wait_for(lock, kStopTimeout, [this] { return ended_; });
  }
  channel_.Shutdown();
  reader_.join();
  // The helper holds its end of the channel until it exits (no program it
  // starts inherits it), so once that end closed the wait is short. One that
  // did not stop in time is left to stop on the channel's end.
  if (ended) {
    platform::WaitForHelper(pid_);
  } else {
    DebugLogA("The elevated helper did not stop in time\n");
  }
  pid_ = -1;
  running_ = false;
}
