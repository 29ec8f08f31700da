#pragma once

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "app/package_signature.h"
#include "app/version_lookup.h"
#include "common/translation.h"
#include "engine/event.h"
#include "engine/quern.h"
#include "engine/result.h"
#include "net/http_client.h"
#include "platform/error_text.h"
#include "platform/safe_file.h"

// Texts the install flow's outcomes show (the window in its warning dialog,
// silent mode on stderr), through Translate().
inline constexpr char kLookupFailedText[] = PELORA_TR_NOOP("查询版本信息失败，请稍后重试！");
inline constexpr char kDownloadFailedText[] =
    PELORA_TR_NOOP("您的网络不稳定，点击“确定”可使用浏览器下载离线安装包！");
inline constexpr char kSetupFailedText[] =
    PELORA_TR_NOOP("在线安装失败，点击“确定”可使用浏览器下载最新的离线安装包！");

// What the flow tells its owner. Called on worker threads (the HTTP worker,
// the engine's threads): an implementation only hands the event over to its
// own thread (the window posts messages 2027, 2026 and 2028).
class InstallEvents {
 public:
  virtual ~InstallEvents() = default;
  // The lookup ended without a download: aborted (during shutdown) or failed
  // (report 24 already sent).
  virtual void OnLookupDone(bool aborted) = 0;
  // A new download percentage, 0 to 100.
  virtual void OnProgress(int percent) = 0;
  // The download ended: succeeded (and the package passed its checks),
  // canceled, or else failed (report 25 sent).
  virtual void OnDownloadDone(bool succeeded, bool canceled) = 0;
};

// How starting the downloaded setup went.
enum class SetupLaunch {
  kStarted,          // started directly (report 27)
  kStartedElevated,  // refused for want of rights, then started elevated (report 27)
  kFailed,           // could not start (report 28)
  kElevationFailed,  // refused for want of rights and the elevated start failed too
  kNotRunnable,      // the file or its file system refuses to run it (report 28); no
                     // administrator could change that
};

// One install run: the release lookup, the package download, its checks and
// the start of the setup, with their reports. Owned by the window (or silent
// mode), which calls StartInstall, LaunchSetup, Pause, Resume and Shutdown
// on its thread.
class InstallFlow {
 public:
  explicit InstallFlow(InstallEvents* events);
  ~InstallFlow();  // Shutdown
  InstallFlow(const InstallFlow&) = delete;
  InstallFlow& operator=(const InstallFlow&) = delete;

  // Remembers the accepted folder (ending with '/' unless empty) and starts
  // the lookup with OnVersionResolved as its continuation.
  void StartInstall(const std::string& installDir);

  // Sends the version request; the continuation runs on the HTTP worker.
  // Does nothing when a lookup is still running.
  void QueryLatestVersion(VersionCallback continuation);
  // The response callback of the lookup: calls the continuation once.
  void OnVersionResponse(int result, const Http::ResponseDatagram& response,
                         const VersionCallback& continuation);
  // The continuation: reports a failed lookup (also one whose package
  // address is not https), fails an answer that could never pass the
  // package checks, or names the package file and starts the download.
  void OnVersionResolved(const VersionOutcome& outcome);
  // The engine's progress and result functors. A downloaded package is
  // opened (never through a link), checked, and made executable through
  // that descriptor, which the setup is later started from; a package that
  // fails is removed.
  void OnDownloadProgress(long long total, long long downloaded);
  void OnDownloadResult(quern::Result result);

  // After a successful download: starts `<package> -A -D:<folder>` from the
  // checked descriptor and sends report 27 or 28.
  SetupLaunch LaunchSetup();

  // Pause and resume act only in the matching engine state (1 downloading,
  // 2 paused).
  void Pause();
  void Resume();
  int32_t EngineState() const;

  // The waiting part of the orderly shutdown: stops the download and waits
  // for its run, then aborts the lookup and waits for it. Afterwards no
  // download starts any more, even from a lookup answer already on its way.
  void Shutdown();

  std::string installDir() const;
  std::string packagePath() const;
  std::string downloadUrl() const;
  // The result of the finished download (SUCCESSED before there is one).
  quern::Result downloadResult() const;
  // How the package (or its announcement) stood the checks.
  PackageCheck packageCheck() const;
  // One line on why the download counts as failed.
  std::string failureReason() const;
  // Why the setup could not start (none when it did, or was never tried).
  platform::SystemError setupError() const;

 private:
  // Waits (lock held) until no Quern::Start is under way.
  void WaitForStart(std::unique_lock<std::mutex>& lock) const;
  PackageCheck CheckPackage(const std::string& path, const VersionOutcome& answer,
                            const std::string& channel, std::time_t arrived);

  InstallEvents* events_;
  Http::Client client_;
  quern::Quern engine_;
  quern::Event stop_;  // set by Shutdown; unlike Quern::Stop it cannot be overridden
  const PackageSignature signature_;

  mutable std::mutex mutex_;  // guards everything below
  // Quern::Start runs outside the lock (its refusal calls the result functor,
  // which takes it); the engine's other calls wait for it to return.
  mutable std::condition_variable startDone_;
  bool starting_ = false;
  bool downloadStarted_ = false;
  bool closing_ = false;
  std::string installDir_;
  std::string packagePath_;
  std::string downloadUrl_;
  VersionOutcome answer_;
  std::string channel_;         // the channel the answer was asked for
  std::time_t answerTime_ = 0;  // when the answer arrived
  quern::Result downloadResult_ = quern::SUCCESSED;
  PackageCheck packageCheck_ = PackageCheck::kPassed;
  platform::UniqueFd package_;  // the checked package, open for its start
  platform::SystemError setupError_;
  int lastPercent_ = 0;  // touched by the progress thread only
};
