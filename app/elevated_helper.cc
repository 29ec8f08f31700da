/*
 * Runs an install as root for a window in another process. A reader thread turns the window's
 * command lines into queued messages, and flow_ reports into the same queue through its callbacks.
 * Run takes the messages out one at a time, so a single thread drives flow_ and sends the lines.
 * The message that ends the install decides the exit status, and the destructor then stops flow_
 * and the reader.
 */
#include "app/elevated_helper.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/folder_rules.h"
#include "app/install_flow.h"
#include "app/silent_installer.h"
#include "common/debug_log.h"

namespace {

class Helper : public InstallEvents {
 public:
  explicit Helper(platform::HandoffChannel* channel) : channel_(channel), flow_(this) {}
  // flow_ stops first. Shutting the channel down then gets the reader out of ReceiveLine; a join
  // before that would wait for the window's next line.
  ~Helper() override {
    flow_.Shutdown();
    channel_->Shutdown();
    if (reader_.joinable()) reader_.join();
  }

  int Run(const std::string& folder_text);

  void OnLookupDone(bool aborted) override { Post({Kind::kLookupDone, aborted ? 1 : 0}); }
  void OnProgress(int percent) override { Post({Kind::kProgress, percent}); }
  void OnDownloadDone(bool succeeded, bool canceled) override {
    Post({Kind::kDownloadDone, succeeded ? 1 : 0, canceled});
  }

 private:
  enum class Kind { kLookupDone, kProgress, kDownloadDone, kPause, kResume, kCancel };
  struct Message {
    Kind kind;
    // Its meaning depends on kind: the percentage for kProgress, 1 for aborted in kLookupDone, 1
    // for success in kDownloadDone. Commands leave it at 0.
    int value = 0;
    bool canceled = false;
  };

  void Post(Message message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(message);
    }
    arrived_.notify_one();
  }
  Message Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return !queue_.empty(); });
    Message message = queue_.front();
    queue_.pop_front();
    return message;
  }
  // The window's commands; anything else it sends is dropped.
  void ReadCommands() {
    std::string line;
    while (channel_->ReceiveLine(&line)) {
      if (line == kHelperPause) {
        Post({Kind::kPause});
      } else if (line == kHelperResume) {
        Post({Kind::kResume});
      } else if (line == kHelperCancel) {
        Post({Kind::kCancel});
      } else {
        DebugLogA("The window sent something else: dropped\n");
      }
    }
    // The window is gone: nobody would see the setup start.
    Post({Kind::kCancel});
  }
  void Say(const std::string& line) {
    if (!channel_->SendLine(line)) DebugLogA("The window no longer listens\n");
  }

  platform::HandoffChannel* channel_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Message> queue_;
  std::thread reader_;
  // Declared last, so it is destroyed first, while the mutex and queue its callbacks post to still
  // exist.
  InstallFlow flow_;
};

int Helper::Run(const std::string& folder_text) {
  // Started before the folder check, so a cancel sent during the check waits in the queue for the
  // loop below.
  reader_ = std::thread([this] { ReadCommands(); });
  std::string folder;
  // An empty text would be the current folder: root's, wherever pkexec left it.
  const FolderVerdict verdict = folder_text.empty()
                                    ? FolderVerdict::kCreateFailed
                                    : CheckInstallFolder(folder_text, nullptr, &folder);
  // Without a relaunch callback the check cannot start a further elevated copy, so kRelaunched
  // does not occur here. An accepted folder is sent as "folder 0".
  Say(kHelperFolder + std::to_string(static_cast<int>(verdict)));
  if (verdict != FolderVerdict::kAccepted) return kSilentFolderRefused;
  flow_.StartInstall(folder);
  for (;;) {
    const Message message = Next();
    switch (message.kind) {
      case Kind::kProgress:
        Say(kHelperProgress + std::to_string(message.value));
        break;
      case Kind::kPause:
        flow_.Pause();
        break;
      case Kind::kResume:
        flow_.Resume();
        break;
      case Kind::kCancel:
        // No closing line is sent: the window marked itself canceled before asking, and reports
        // that when the channel ends without an outcome.
        return kSilentCanceled;
      case Kind::kLookupDone:
        Say(kHelperLookup + std::to_string(message.value));
        return message.value == 1 ? kSilentCanceled : kSilentLookupFailed;
      case Kind::kDownloadDone: {
        // The address and the setup result must precede "done", because the window stops reading
        // at that line.
        Say(kHelperUrl + flow_.downloadUrl());
        int status = message.canceled ? kSilentCanceled : kSilentDownloadFailed;
        if (message.value == 1) {
          const SetupLaunch launch = flow_.LaunchSetup();
          Say(kHelperSetup + std::to_string(static_cast<int>(launch)));
          status = launch == SetupLaunch::kStarted ? kSilentSetupStarted : kSilentSetupFailed;
        }
        // "done" speaks of the download alone: a setup that failed to start still sends "done 1
        // 0", while status is kSilentSetupFailed.
        Say(kHelperDone + std::to_string(message.value) + " " + (message.canceled ? "1" : "0"));
        return status;
      }
    }
  }
}

}  // namespace

int RunElevatedHelper(const std::string& folder_text, platform::HandoffChannel channel) {
  Helper helper(&channel);
  return helper.Run(folder_text);
}
