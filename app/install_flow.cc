#include "app/install_flow.h"

#include <json/value.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "app/package_naming.h"
#include "common/address_text.h"
#include "common/debug_log.h"
#include "platform/elevation.h"
#include "platform/file.h"
#include "platform/process_launcher.h"
#include "telemetry/api_base.h"
#include "telemetry/statistics.h"

namespace {

constexpr int kThreadNum = 4;
// 1 MiB of memory cache per connection, as the quern program sets: the
// engine's default 5 MiB each has left the CPU's cache by the time it is
// written, and the package took half again as long to arrive.
constexpr int kDiskCacheSize = kThreadNum << 20;
constexpr int kConnectTimeoutMs = 3000;
constexpr int kRetries = 3;

void Report(int action) {
  Json::Value data(Json::objectValue);
  data["action"] = action;
  Statistics::Instance().ReportBehavior(data);
}

// Whether `path` still names the file open as `fd` (opened afresh, never
// through a link).
bool StillNamesFile(const std::string& path, int fd) {
  std::string folder, name;
  platform::SplitPath(path, &folder, &name);
  platform::FolderHandle dir = platform::OpenFolderSafely(folder, false);
  if (!dir.fd.valid()) return false;
  platform::UniqueFd fresh = platform::OpenOwnFileAt(dir.fd.get(), name, nullptr);
  // By the file's identity (inode, or the file index on Windows, where the
  // runtime's st_ino is always 0).
  platform::FileIdentity a, b;
  return fresh.valid() && platform::IdentifyFile(fresh.get(), &a) == 0 &&
         platform::IdentifyFile(fd, &b) == 0 && a.device == b.device && a.file == b.file;
}

}  // namespace

InstallFlow::InstallFlow(InstallEvents* events)
    : events_(events), signature_(PackageSignature::FromSettings()) {
  engine_.SetUserStopEvent(&stop_);
  engine_.SetUserAgent(InstallerUserAgent());
  engine_.SetSystemProxy(true);
  PrepareVersionClient(client_);
}

InstallFlow::~InstallFlow() {
  Shutdown();
}

void InstallFlow::StartInstall(const std::string& install_dir) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    installDir_ = install_dir;
  }
  QueryLatestVersion([this](const VersionOutcome& outcome) { OnVersionResolved(outcome); });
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
  continuation(ReadVersionResponse(result, response));
}

void InstallFlow::OnVersionResolved(const VersionOutcome& outcome) {
  if (outcome.aborted) {
    events_->OnLookupDone(true);
    return;
  }
  const std::string& url = outcome.downloadUrl;
  // A NUL or control character could cut the address short in libcurl's
  // C strings or split a log line: no such address is fetched.
  const bool allowed = IsAllowedPackageAddress(url, ApiBaseAddress()) && !HasControlCharacter(url);
  if (url.empty() || !allowed) {
    if (!url.empty()) {
      DebugLogA("Package address refused (https only, no control characters): %s\n",
                AddressForLog(url).c_str());
    }
    if (!outcome.failure.empty()) DebugLogA("Release lookup failed: %s\n", outcome.failure.c_str());
    Report(BEHAVIOR_VERSION_QUERY_FAILED);
    events_->OnLookupDone(false);
    return;
  }
  const std::string channel = Statistics::Instance().channel;
  // The answer is judged as of its arrival, before and after the download.
  const std::time_t arrived = std::time(nullptr);
  const PackageCheck announced = signature_.CheckAnswer(outcome, arrived);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (closing_) {
      // The answer came in while the owner shuts down: no download any more.
      lock.unlock();
      events_->OnLookupDone(true);
      return;
    }
    if (downloadStarted_) {
      DebugLogA("A second release answer while the download runs: ignored\n");
      return;
    }
    downloadStarted_ = true;
    answer_ = outcome;
    channel_ = channel;
    answerTime_ = arrived;
    downloadUrl_ = url;
    if (announced == PackageCheck::kPassed) {
      engine_.SetThreadNum(kThreadNum);
      engine_.SetDiskCacheSize(kDiskCacheSize);
      // The engine checks the digest too, while the file is written: a wrong
      // package fails early. The check before the start reads every byte again.
      const PackageSignature::Digest digest = signature_.DigestToCheck(outcome);
      if (!digest.hex.empty()) {
        engine_.SetHashVerifyPolicy(quern::ALWAYS, digest.sha256 ? quern::SHA256 : quern::MD5,
                                    digest.hex);
      }
      packagePath_ =
          PackagePath(installDir_, url, Statistics::Instance().channel, std::time(nullptr));
      starting_ = true;
    } else {
      packageCheck_ = announced;
    }
  }
  if (announced != PackageCheck::kPassed) {
    // Nothing this answer announces could ever run: a failed download.
    DebugLogA("Release answer refused: %s\n", PackageSignature::Describe(announced));
    Report(BEHAVIOR_DOWNLOAD_FAILED);
    events_->OnDownloadDone(false, false);
    return;
  }
  DebugLogA("Package: %s\n", packagePath().c_str());
  // Not under the lock: a refused start calls OnDownloadResult at once.
  engine_.Start(
      url, packagePath(), [this](quern::Result result) { OnDownloadResult(result); },
      [this](long long total, long long downloaded) { OnDownloadProgress(total, downloaded); },
      quern::SpeedFunctor());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    starting_ = false;
  }
  startDone_.notify_all();
}

void InstallFlow::OnDownloadProgress(long long total, long long downloaded) {
  if (total <= 0 || downloaded <= 0) return;
  int percent = downloaded == total
                    ? 100
                    : static_cast<int>(static_cast<double>(static_cast<float>(downloaded) /
                                                           static_cast<float>(total)) *
                                       100.0);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  events_->OnProgress(percent);
}

PackageCheck InstallFlow::CheckPackage(const std::string& path, const VersionOutcome& answer,
                                       const std::string& channel, std::time_t arrived) {
  std::string folder, name;
  platform::SplitPath(path, &folder, &name);
  platform::FolderHandle dir = platform::OpenFolderSafely(folder, false);
  if (!dir.fd.valid()) {
    DebugLogA("Package folder cannot be opened safely: %s (%s)\n", dir.part.c_str(),
              std::strerror(dir.error));
    return PackageCheck::kUnreadable;
  }
  int error = 0;
  platform::UniqueFd file = platform::OpenOwnFileAt(dir.fd.get(), name, &error);
  if (!file.valid()) {
    DebugLogA("Package cannot be opened: %s (%s)\n", path.c_str(), std::strerror(error));
    return PackageCheck::kUnreadable;
  }
  // The shutdown's event ends the hashing; the engine's own stop event is
  // set once its run ends, so it stays out.
  quern::Options stop;
  stop.stop_event.Reset();
  stop.user_stop_event = &stop_;
  const PackageCheck check = signature_.CheckFile(file.get(), answer, channel, arrived, &stop);
  if (check == PackageCheck::kCanceled) return check;
  if (check != PackageCheck::kPassed) {
    // Never made executable, never left to be started by hand either.
    if (!platform::RemoveFileAt(dir.fd.get(), name)) DebugLogA("Cannot remove %s\n", path.c_str());
    return check;
  }
  const int chmod_error = platform::MakeOwnerExecutable(file.get());
  if (chmod_error != 0) DebugLogA("Cannot set the run bit: %s\n", std::strerror(chmod_error));
  std::lock_guard<std::mutex> lock(mutex_);
  package_ = std::move(file);
  return check;
}

void InstallFlow::OnDownloadResult(quern::Result result) {
  PackageCheck check = PackageCheck::kPassed;
  if (result == quern::SUCCESSED) {
    std::string path, channel;
    VersionOutcome answer;
    std::time_t arrived;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      path = packagePath_;
      answer = answer_;
      channel = channel_;
      arrived = answerTime_;
    }
    check = CheckPackage(path, answer, channel, arrived);
    if (check != PackageCheck::kPassed) {
      DebugLogA("Package refused: %s\n", PackageSignature::Describe(check));
    }
    if (check == PackageCheck::kDigestMismatch) {
      // This check is the download's only digest check: its failure reads as
      // the engine's would, and the file is already gone.
      result = quern::HASH_VERIFY_NOT_PASS;
      check = PackageCheck::kPassed;
    }
  }
  const bool canceled = result == quern::CANCELED || check == PackageCheck::kCanceled;
  const bool succeeded = result == quern::SUCCESSED && check == PackageCheck::kPassed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    downloadResult_ = result;
    packageCheck_ = check;
  }
  if (!succeeded && !canceled) Report(BEHAVIOR_DOWNLOAD_FAILED);
  events_->OnDownloadDone(succeeded, canceled);
}

SetupLaunch InstallFlow::LaunchSetup() {
  platform::UniqueFd package;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    package = std::move(package_);
    path = packagePath_;
  }
  std::string folder = installDir();
  std::vector<std::string> args{"-A", "-D:" + folder};
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  // Nothing checked to start.
  platform::SystemError error = platform::SystemError::Errno(EBADF);
  if (package.valid()) {
    // The file started is the one checked, whatever its name means by now.
    platform::ProcessLauncher::Options options;
    options.exec_fd = package.get();
    platform::ProcessLauncher launcher(argv, options);
    if (launcher.Started()) {
      Report(BEHAVIOR_SETUP_STARTED);
      return SetupLaunch::kStarted;
    }
    error = launcher.error();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    setupError_ = error;
  }
  DebugLogA("Setup start failed: %s\n", error.Describe().c_str());
  if (package.valid() && platform::IsStartRefusedByFile(error, package.get())) {
    Report(BEHAVIOR_SETUP_START_FAILED);
    return SetupLaunch::kNotRunnable;
  }
  // The elevated start takes a path: only where the held file keeps its name
  // until then (Windows). On Linux the password prompt would leave time to
  // put another file there; the administrator's installs run in the elevated
  // helper, which starts the setup from its descriptor.
  if (package.valid() && platform::ElevatedStartRunsTheHeldFile() &&
      (platform::IsStartAccessDenied(error) || platform::IsStartElevationRequired(error))) {
    if (!StillNamesFile(path, package.get())) return SetupLaunch::kElevationFailed;
    std::string directory, name;
    platform::SplitPath(path, &directory, &name);
    if (!platform::RunElevated(path, args, directory)) return SetupLaunch::kElevationFailed;
    Report(BEHAVIOR_SETUP_STARTED);
    return SetupLaunch::kStartedElevated;
  }
  Report(BEHAVIOR_SETUP_START_FAILED);
  return SetupLaunch::kFailed;
}

void InstallFlow::WaitForStart(std::unique_lock<std::mutex>& lock) const {
  startDone_.wait(lock, [this] { return !starting_; });
}

void InstallFlow::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitForStart(lock);
  if (engine_.GetState() == quern::ENGINE_DOWNLOADING) engine_.Pause();
}

void InstallFlow::Resume() {
  std::unique_lock<std::mutex> lock(mutex_);
  WaitForStart(lock);
  if (engine_.GetState() == quern::ENGINE_PAUSED) engine_.Resume();
}

int32_t InstallFlow::EngineState() const {
  // Start swaps the engine's run on the HTTP worker; this read must not overlap it.
  std::unique_lock<std::mutex> lock(mutex_);
  WaitForStart(lock);
  return engine_.GetState();
}

void InstallFlow::Shutdown() {
  std::shared_future<quern::Result> run;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    closing_ = true;
    stop_.Set();
    WaitForStart(lock);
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

PackageCheck InstallFlow::packageCheck() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packageCheck_;
}

std::string InstallFlow::failureReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (packageCheck_ != PackageCheck::kPassed) return PackageSignature::Describe(packageCheck_);
  return quern::GetResultString(downloadResult_);
}

platform::SystemError InstallFlow::setupError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setupError_;
}
