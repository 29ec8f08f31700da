/*
 * Runs an install from the folder check to the exit status, with its output on stderr. The flow's
 * callbacks and Cancel only post a message to one locked queue; Run checks the folder, starts the
 * flow and then takes messages until one of them ends the run. Each way out of Run goes through
 * Finish, which closes an open progress line and shuts the flow down. Printing and
 * progress_line_open_ stay on Run's thread, so they need no lock.
 */
#include "app/silent_installer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/folder_rules.h"
#include "common/address_text.h"
#include "common/format.h"
#include "common/translation.h"
#include "engine/result.h"
#include "platform/console.h"

namespace {

constexpr int kBarWidth = 30;

// Every line in the user's language; paths, addresses and result names are
// data and stay as they are.
constexpr char kInstallingIntoText[] = PELORA_TR_NOOP("正在安装到: %s");
constexpr char kFolderLineText[] = PELORA_TR_NOOP("目录: %s");
constexpr char kCanceledText[] = PELORA_TR_NOOP("已取消，再次运行可继续下载");
constexpr char kReasonText[] = PELORA_TR_NOOP("原因: %s");
constexpr char kResultText[] = PELORA_TR_NOOP("下载结果: %s");
constexpr char kSavedText[] = PELORA_TR_NOOP("安装包已保存为: %s");
constexpr char kSetupStartedText[] = PELORA_TR_NOOP("已启动安装程序: %s");
constexpr char kErrorText[] = PELORA_TR_NOOP("错误信息: %s");

// One translated line with `value` in place of its %s.
std::string Line(const char* text, const std::string& value) {
  std::string line = Translate(text);
  const size_t at = line.find("%s");
  if (at != std::string::npos) line.replace(at, 2, value);
  return line;
}

// Through the console layer, so Chinese texts and names read right in a
// Windows console too.
void PrintLine(const std::string& text) {
  platform::WriteText(stderr, text + "\n");
}

}  // namespace

// The flow gets this object as the receiver of its events; as the last member it is built after
// the mutex and queue they use.
SilentInstaller::SilentInstaller()
    : terminal_(platform::IsRedrawingTerminal(stderr)), flow_(this) {}

// After a Run this is the second Shutdown, since Finish has made one, so InstallFlow must accept
// repeated calls.
SilentInstaller::~SilentInstaller() {
  flow_.Shutdown();
}

void SilentInstaller::Post(Message message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(message);
  }
  // Notified after the lock is released, so the woken thread can take the mutex at once.
  arrived_.notify_one();
}

SilentInstaller::Message SilentInstaller::Next() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The condition covers a message posted before the wait began as well as wake-ups without one.
  arrived_.wait(lock, [this] { return !queue_.empty(); });
  Message message = queue_.front();
  queue_.pop_front();
  return message;
}

// Only queues the request: messages posted earlier are handled first, and the flow is shut down on
// Run's thread. It takes a mutex, so it must not be called inside a signal handler itself.
void SilentInstaller::Cancel() {
  Post({Kind::kCancel});
}

void SilentInstaller::OnLookupDone(bool aborted) {
  Post({Kind::kLookupDone, aborted ? 1 : 0});
}

void SilentInstaller::OnProgress(int percent) {
  Post({Kind::kProgress, percent});
}

void SilentInstaller::OnDownloadDone(bool succeeded, bool canceled) {
  Post({Kind::kDownloadDone, succeeded ? 1 : 0, canceled});
}

void SilentInstaller::ShowProgress(int percent) {
  char text[64];
  std::snprintf(text, sizeof text, Translate("下载进度: %d%%"), percent);
  if (!terminal_) {
    PrintLine(text);
    return;
  }
  // 42 percent gives 42 * 30 / 100 = 12 '#' and 18 '-'. `percent` has to stay within 0 to 100, or
  // one of the two counts turns negative.
  int filled = percent * kBarWidth / 100;
  std::string bar = "[" + std::string(static_cast<size_t>(filled), '#') +
                    std::string(static_cast<size_t>(kBarWidth - filled), '-') + "]";
  // The carriage return redraws the same line, which stays without a newline until
  // EndProgressLine.
  platform::WriteText(stderr, "\r" + bar + " " + text);
  std::fflush(stderr);
  progress_line_open_ = true;
}

void SilentInstaller::EndProgressLine() {
  if (progress_line_open_) platform::WriteText(stderr, "\n");
  // Cleared so that a second call, such as the one in Finish, prints no empty line.
  progress_line_open_ = false;
}

int SilentInstaller::Finish(int status) {
  EndProgressLine();
  flow_.Shutdown();
  return status;
}

int SilentInstaller::Run(const std::string& folder_text) {
  std::string text = folder_text.empty() ? DefaultInstallDir() : folder_text;
  std::string folder;
  const FolderVerdict verdict = CheckInstallFolder(text, nullptr, &folder);
  // Each refusal returns before StartInstall, so nothing is looked up or downloaded for a folder
  // that cannot be used.
  switch (verdict) {
    case FolderVerdict::kAccepted:
      break;
    case FolderVerdict::kNotWritable:
    case FolderVerdict::kUnsafe:
    case FolderVerdict::kNoExec:
      PrintLine(std::string(Translate(kFolderNotWritableCaption)) + ": " +
                Translate(FolderRefusalText(verdict)));
      PrintLine(Line(kFolderLineText, folder));
      return Finish(kSilentFolderRefused);
    case FolderVerdict::kRelaunched:
    case FolderVerdict::kNeedsAdmin:
      PrintLine(Translate(kRunAsAdminText));
      PrintLine(Line(kFolderLineText, folder));
      return Finish(kSilentFolderRefused);
    case FolderVerdict::kCreateFailed:
      PrintLine(Translate(kCreateFolderFailedText));
      PrintLine(Line(kFolderLineText, folder));
      return Finish(kSilentFolderRefused);
  }
  PrintLine(Line(kInstallingIntoText, folder));
  flow_.StartInstall(folder);

  for (;;) {
    Message message = Next();
    switch (message.kind) {
      case Kind::kProgress:
        ShowProgress(message.value);
        break;
      case Kind::kCancel:
        EndProgressLine();
        PrintLine(Translate(kCanceledText));
        return Finish(kSilentCanceled);
      case Kind::kLookupDone:
        // Both values end the run: 1 exits as canceled without a text, 0 as a failed lookup.
        if (message.value == 1) return Finish(kSilentCanceled);
        PrintLine(Translate(kLookupFailedText));
        return Finish(kSilentLookupFailed);
      case Kind::kDownloadDone: {
        EndProgressLine();
        // Tested before the success value, so a canceled download is not printed as a failed one.
        if (message.canceled) return Finish(kSilentCanceled);
        if (message.value != 1) {
          PrintLine(Translate(kDownloadFailedText));
          // A package check other than kPassed is the more exact reason and is shown in the user's
          // language; otherwise the engine's result name is printed.
          if (flow_.packageCheck() != PackageCheck::kPassed) {
            PrintLine(
                Line(kReasonText, Translate(PackageSignature::UserText(flow_.packageCheck()))));
          } else {
            PrintLine(Line(kResultText, quern::GetResultString(flow_.downloadResult())));
          }
          PrintLine(Format(Translate("下载地址: %s"), AddressForLog(flow_.downloadUrl()).c_str()));
          return Finish(kSilentDownloadFailed);
        }
        PrintLine(Line(kSavedText, flow_.packagePath()));
        SetupLaunch launch = flow_.LaunchSetup();
        // A start with raised rights counts as success too; every other value leads to the failure
        // texts below.
        if (launch == SetupLaunch::kStarted || launch == SetupLaunch::kStartedElevated) {
          PrintLine(Line(kSetupStartedText, flow_.packagePath() + " -A -D:" + folder));
          return Finish(kSilentSetupStarted);
        }
        PrintLine(Translate(kSetupFailedText));
        // Why, where the system refused the file itself.
        if (launch == SetupLaunch::kNotRunnable) PrintLine(Translate(kFolderNoExecText));
        if (flow_.setupError().failed()) {
          PrintLine(Line(kErrorText, flow_.setupError().Describe().c_str()));
        }
        PrintLine(Format(Translate("下载地址: %s"), AddressForLog(flow_.downloadUrl()).c_str()));
        return Finish(kSilentSetupFailed);
      }
    }
  }
}
