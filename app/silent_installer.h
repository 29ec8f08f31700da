#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "app/install_flow.h"

// Exit statuses of a silent run.
enum SilentExit : int {
  kSilentSetupStarted = 0,
  kSilentFolderRefused = 2,
  kSilentLookupFailed = 3,
  kSilentDownloadFailed = 4,
  kSilentSetupFailed = 5,
  kSilentCanceled = 6,
};

// The install flow without a window: the folder checks, the lookup, the
// download with its progress on stderr, the setup start and the reports.
// The flow's events are queued and handled on the thread that called Run,
// in the same order the window would handle its messages.
class SilentInstaller : public InstallEvents {
 public:
  SilentInstaller();
  ~SilentInstaller() override;

  // Installs into `folderText` (the default folder when empty) and returns
  // a SilentExit status. Failures print the text the window would show and
  // the download address.
  int Run(const std::string& folderText);

  // From any thread, also a signal watcher's: stop the download cleanly
  // (it stays resumable) and end the run with kSilentCanceled.
  void Cancel();

  // InstallEvents, on the flow's worker threads.
  void OnLookupDone(bool aborted) override;
  void OnProgress(int percent) override;
  void OnDownloadDone(bool succeeded, bool canceled) override;

 private:
  enum class Kind { kLookupDone, kProgress, kDownloadDone, kCancel };
  struct Message {
    Kind kind;
    int value = 0;  // percent; lookup: aborted; download: succeeded
    bool canceled = false;
  };

  void Post(Message message);
  Message Next();
  int Finish(int status);  // shuts the flow down and returns `status`
  void ShowProgress(int percent);
  void EndProgressLine();

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Message> queue_;
  bool terminal_;
  bool progress_line_open_ = false;
  InstallFlow flow_;  // last: it shuts down before the queue goes
};
