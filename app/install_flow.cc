#include "app/install_flow.h"

#include <json/value.h>
#include <sys/stat.h>

#include <ctime>
#include <utility>
#include <vector>

#include "app/package_naming.h"
#include "common/debug_log.h"
#include "platform/elevation.h"
#include "platform/process_launcher.h"
#include "telemetry/api_base.h"
#include "telemetry/statistics.h"

namespace {

constexpr int kThreadNum = 4;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kRetries = 3;

void Report(int action) {
  Json::Value data(Json::objectValue);
  data["action"] = action;
  Statistics::Instance().ReportBehavior(data);
}

// The package arrives as plain data; its owner must be able to run it.
void MakeOwnerExecutable(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IXUSR) == 0) {
    ::chmod(path.c_str(), (info.st_mode & 07777) | S_IXUSR);
  }
}

}  // namespace

InstallFlow::InstallFlow(InstallEvents* events) : events_(events) {
  engine_.SetUserStopEvent(&stop_);
}

InstallFlow::~InstallFlow() {
  Shutdown();
}

void InstallFlow::StartInstall(const std::string& installDir) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    installDir_ = installDir;
  }
  QueryLatestVersion([this](bool aborted, const std::string& url, const std::string& etag) {
    OnVersionResolved(aborted, url, etag);
  });
}

void InstallFlow::QueryLatestVersion(VersionCallback continuation) {
  std::string channel = Statistics::Instance().channel;
  auto request = MakeVersionRequest(ApiBaseAddress(), channel);
  client_.SendAsync(true, kConnectTimeoutMs, kRetries, request,
                    [this, continuation = std::move(continuation)](
                        int result, const Http::ResponseDatagram& response) {
                      OnVersionResponse(result, response, continuation);
                    });
}

void InstallFlow::OnVersionResponse(int result, const Http::ResponseDatagram& response,
                                    const VersionCallback& continuation) {
  if (!continuation) return;
  VersionOutcome outcome = ReadVersionResponse(result, response);
  continuation(outcome.aborted, outcome.downloadUrl, outcome.etag);
}

void InstallFlow::OnVersionResolved(bool aborted, const std::string& downloadUrl,
                                    const std::string& etag) {
  if (aborted) {
    events_->OnLookupDone(true);
    return;
  }
  if (downloadUrl.empty()) {
    Report(BEHAVIOR_VERSION_QUERY_FAILED);
    events_->OnLookupDone(false);
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (closing_) {
    // The answer came in while the owner shuts down: no download any more.
    lock.unlock();
    events_->OnLookupDone(true);
    return;
  }
  const std::string channel = Statistics::Instance().channel;
  engine_.SetThreadNum(kThreadNum);
  if (!etag.empty()) engine_.SetHashVerifyPolicy(quern::ALWAYS, quern::MD5, etag);
  packagePath_ = PackagePath(installDir_, downloadUrl, channel, std::time(nullptr));
  downloadUrl_ = downloadUrl;
  DebugLogA("Package: %s\n", packagePath_.c_str());
  engine_.Start(
      downloadUrl, packagePath_, [this](quern::Result result) { OnDownloadResult(result); },
      [this](long long total, long long downloaded) { OnDownloadProgress(total, downloaded); },
      quern::SpeedFunctor());
}

void InstallFlow::OnDownloadProgress(long long total, long long downloaded) {
  if (total <= 0 || downloaded <= 0) return;
  int percent =
      downloaded == total
          ? 100
          : static_cast<int>(static_cast<float>(downloaded) / static_cast<float>(total) * 100.0f);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  events_->OnProgress(percent);
}

void InstallFlow::OnDownloadResult(quern::Result result) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    downloadResult_ = result;
  }
  if (result != quern::SUCCESSED && result != quern::CANCELED) {
    Report(BEHAVIOR_DOWNLOAD_FAILED);
  }
  events_->OnDownloadDone(result == quern::SUCCESSED, result == quern::CANCELED);
}

SetupLaunch InstallFlow::LaunchSetup() {
  std::string package = engine_.GetTargetFilePath();
  std::string folder = installDir();
  std::vector<std::string> args{"-A", "-D:" + folder};
  MakeOwnerExecutable(package);
  std::vector<std::string> argv{package};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::ProcessLauncher launcher(argv);
  if (launcher.Started()) {
    Report(BEHAVIOR_SETUP_STARTED);
    return SetupLaunch::kStarted;
  }
  int error = launcher.error();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setupError_ = error;
  }
  DebugLogA("Setup start failed: %d\n", error);
  if (platform::IsStartAccessDenied(error) || platform::IsStartElevationRequired(error)) {
    std::string directory = package.substr(0, package.rfind('/') + 1);
    if (!platform::RunElevated(package, args, directory)) return SetupLaunch::kElevationFailed;
    Report(BEHAVIOR_SETUP_STARTED);
    return SetupLaunch::kStartedElevated;
  }
  Report(BEHAVIOR_SETUP_START_FAILED);
  return SetupLaunch::kFailed;
}

void InstallFlow::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (engine_.GetState() == 1) engine_.Pause();
}

void InstallFlow::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (engine_.GetState() == 2) engine_.Resume();
}

int32_t InstallFlow::EngineState() const {
  // Start swaps the engine's run on the HTTP worker; this read must not overlap it.
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_.GetState();
}

void InstallFlow::Shutdown() {
  std::shared_future<quern::Result> run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    stop_.Set();
    engine_.Stop();
    run = engine_.GetFuture();
  }
  if (run.valid()) run.wait();
  if (!client_.Wait(0)) {
    client_.Abort();
    client_.Wait(-1);
  }
}

std::string InstallFlow::installDir() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installDir_;
}

std::string InstallFlow::packagePath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packagePath_;
}

std::string InstallFlow::downloadUrl() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return downloadUrl_;
}

quern::Result InstallFlow::downloadResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return downloadResult_;
}

int InstallFlow::setupError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setupError_;
}
