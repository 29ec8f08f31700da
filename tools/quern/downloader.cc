#include "tools/quern/downloader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "common/format.h"
#include "engine/global_init.h"
#include "engine/index_file.h"
#include "engine/quern.h"
#include "engine/side_files.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_lock.h"
#include "platform/signal_watcher.h"
#include "tools/quern/download_plan.h"
#include "tools/quern/header_text.h"
#include "tools/quern/progress_meter.h"
#include "tools/quern/remote_stamp.h"
#include "tools/quern/result_text.h"

namespace quern_cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kTerminalRedraw = std::chrono::milliseconds(250);
constexpr auto kPlainLineInterval = std::chrono::seconds(3);
// Memory cache per connection. A buffer this small is still in the CPU's cache
// when it is written out; with the engine's default share (5 MiB each at four
// connections) every byte crosses main memory twice more, which costs about a
// third more CPU and a quarter more wall time on loopback.
constexpr int32_t kCachePerConnection = 1 << 20;
constexpr int32_t kMaxCache = 20 << 20;

// stderr shared by the progress line (main thread) and the engine's log lines
// (its threads). On a terminal the progress line is redrawn in place, so a log
// line first clears it.
class Console {
 public:
  explicit Console(bool terminal) : terminal_(terminal) {}

  void Log(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out = line_shown_ ? "\r\033[K" + text : text;
    line_shown_ = false;
    if (!text.empty() && text.back() != '\n') out += '\n';
    platform::WriteText(stderr, out);
  }

  void Progress(const ProgressMeter& meter) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_) {
      // One column stays free: a line that fills the last one wraps on some terminals.
      const int columns = platform::TerminalColumns(stderr);
      const std::string line = meter.Line(columns > 1 ? columns - 1 : 0);
      platform::WriteText(stderr, "\r" + line + "\033[K");
      line_shown_ = true;
    } else {
      platform::WriteText(stderr, "quern: " + meter.Line() + "\n");
    }
    std::fflush(stderr);
  }

  // Ends a redrawn line so that what follows starts on a line of its own.
  void EndProgress() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (line_shown_) platform::WriteText(stderr, "\n");
    line_shown_ = false;
  }

  bool terminal() const { return terminal_; }

 private:
  const bool terminal_;
  std::mutex mutex_;
  bool line_shown_ = false;
};

quern::HashType ToEngineHash(HashKind kind) {
  switch (kind) {
    case HashKind::kSha1:
      return quern::SHA1;
    case HashKind::kSha256:
      return quern::SHA256;
    case HashKind::kCrc32:
      return quern::CRC32;
    case HashKind::kMd5:
    case HashKind::kNone:
      break;
  }
  return quern::MD5;
}

std::string UserAgent(const CliOptions& options) {
  return options.user_agent.empty() ? std::string("quern/" QUERN_VERSION) : options.user_agent;
}

// Applies the options to a fresh facade; the first refusal, or SUCCESSED.
quern::Result Configure(const CliOptions& options, Console* console, quern::Quern* engine) {
  quern::Result result = engine->SetUserAgent(UserAgent(options));
  if (result != quern::SUCCESSED) return result;
  result = engine->SetSystemProxy(options.system_proxy);
  if (result != quern::SUCCESSED) return result;
  result = engine->SetThreadNum(options.connections);
  if (result != quern::SUCCESSED) return result;
  result = engine->SetDiskCacheSize(std::min(options.connections * kCachePerConnection, kMaxCache));
  if (result != quern::SUCCESSED) return result;
  if (options.hash_kind != HashKind::kNone) {
    result = engine->SetHashVerifyPolicy(quern::ALWAYS, ToEngineHash(options.hash_kind),
                                         options.hash_value);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.max_speed > 0) {
    result = engine->SetMaxDownloadSpeed(options.max_speed);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.low_speed_limit > 0) {
    result = engine->SetLowSpeedLimit(options.low_speed_limit, options.low_speed_time);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.slice_size > 0) {
    result = engine->SetSlicePolicy(1, options.slice_size);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.retries >= 0) {
    result = engine->SetFetchFileInfoRetryTimes(options.retries);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.connect_timeout_ms > 0) {
    result = engine->SetConnectTimeout(options.connect_timeout_ms);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.netrc) {
    result = engine->SetNetrc(true, options.netrc_file);
    if (result != quern::SUCCESSED) return result;
  }
  if (!options.headers.empty()) {
    result = engine->SetRequestHeaders(options.headers);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.verbose) {
    result = engine->SetVerboseFunctor(
        [console](const std::string& line) { console->Log(CutUrlSecrets(line)); });
    if (result != quern::SUCCESSED) return result;
    result = engine->SetHeaderFunctor([console](bool outgoing, const std::string& lines) {
      const std::string shown = ShowHeaderLines(outgoing, lines);
      if (!shown.empty()) console->Log(shown);
    });
    if (result != quern::SUCCESSED) return result;
  }
  return quern::SUCCESSED;
}

// The engine's settings for the one request quern makes itself (-N's HEAD).
void FillRequestOptions(const CliOptions& options, quern::Options* request) {
  request->user_agent = UserAgent(options);
  request->request_headers = options.headers;
  request->use_netrc = options.netrc;
  request->netrc_file = options.netrc_file;
  if (options.low_speed_limit > 0) {
    request->low_speed_limit = options.low_speed_limit;
    request->low_speed_time = options.low_speed_time;
  }
  if (options.connect_timeout_ms > 0) request->network_conn_timeout = options.connect_timeout_ms;
}

// The index a run left, when it reads back, with the bytes it holds.
bool ReadKeptIndex(const std::string& target, quern::IndexRecord* record) {
  return quern::IndexFile::Read(quern::SideFiles::IndexPath(target), record, nullptr) ==
             quern::SUCCESSED &&
         platform::NameExists(quern::SideFiles::TmpPath(target));
}

// Whether the run left an index a later run can resume from: one that
// reads back, of a file with a known size served in ranges.
bool ResumeKept(const std::string& output) {
  quern::IndexRecord record;
  return quern::IndexFile::Read(quern::SideFiles::IndexPath(output), &record, nullptr) ==
             quern::SUCCESSED &&
         record.file_size >= 0 && record.accept_ranges;
}

// Whether the proxy libcurl takes for `url` from the environment carries a
// user name (and so a password) in its address.
bool ProxyHasCredentials(const std::string& url) {
  const bool https = url.compare(0, 8, "https://") == 0;
  for (const char* name : {https ? "https_proxy" : "http_proxy", https ? "HTTPS_PROXY" : "",
                           "all_proxy", "ALL_PROXY"}) {
    const char* value = *name != '\0' ? std::getenv(name) : nullptr;
    if (value == nullptr || *value == '\0') continue;
    const std::string proxy = value;
    const size_t start = proxy.find("://") == std::string::npos ? 0 : proxy.find("://") + 3;
    const size_t at = proxy.find('@', start);
    return at != std::string::npos && at < proxy.find('/', start);
  }
  return false;
}

// A refusal before the engine starts: the line, and the status of its class.
int Refuse(const std::string& text, int status) {
  platform::WriteText(stderr, "quern: " + text + "\n");
  return status;
}

// What a run needs before its first request: the target to itself, and no
// file replaced that the user did not ask to replace. kExitSuccess to go
// on; -1 when -N found the local copy current (nothing to do); otherwise
// the status to end with.
int PrepareTarget(const CliOptions& options, const DownloadJob& job, platform::FileLock* lock,
                  RemoteStamp* stamp) {
  int error = 0;
  switch (lock->TryTake(quern::SideFiles::TmpPath(job.target) + ".lock", &error)) {
    case platform::FileLock::Outcome::kTaken:
      break;
    case platform::FileLock::Outcome::kHeldElsewhere:
      return Refuse(job.target + " is being downloaded by another quern run; wait for it to end",
                    kExitFileSystem);
    case platform::FileLock::Outcome::kFailed:
      return Refuse("cannot write beside " + job.target + ": " + platform::ErrorText(error),
                    kExitFileSystem);
  }
  if (options.timestamping) {
    quern::Options request;
    FillRequestOptions(options, &request);
    *stamp = FetchRemoteStamp(job.url, request);
  }
  if (!platform::NameExists(job.target)) return kExitSuccess;
  if (IsExistingFolder(job.target)) {
    return Refuse(job.target + " is a folder; name the file with -o", kExitFileSystem);
  }
  if (options.timestamping) {
    std::error_code size_error;
    const auto size = std::filesystem::file_size(
        std::filesystem::path(std::u8string(job.target.begin(), job.target.end())), size_error);
    if (!size_error &&
        IsCurrentCopy(*stamp, static_cast<int64_t>(size), LocalFileTime(job.target))) {
      if (!options.quiet) {
        platform::WriteText(
            stderr, "quern: " + job.target + " is the server's current version; not downloaded\n");
      }
      return -1;
    }
    return kExitSuccess;  // older, or of another size: -N replaces it
  }
  if (options.overwrite) return kExitSuccess;
  return Refuse(job.target +
                    " exists already; --overwrite replaces it, -N replaces it only with a newer "
                    "version",
                kExitFileSystem);
}

int RunOne(const CliOptions& options, const DownloadJob& job,
           const std::atomic<int>& signal_received) {
  platform::FileLock lock;
  RemoteStamp stamp;
  const int prepared = PrepareTarget(options, job, &lock, &stamp);
  if (prepared == -1) return kExitSuccess;
  if (prepared != kExitSuccess) return prepared;

  Console console(platform::IsRedrawingTerminal(stderr));
  quern::Quern engine;
  quern::Result configured = Configure(options, &console, &engine);
  if (configured != quern::SUCCESSED) {
    platform::WriteText(stderr, FailureMessage(configured, {}, false, false));
    return ExitStatusFor(configured, {});
  }

  quern::IndexRecord kept;
  if (!options.quiet && ReadKeptIndex(job.target, &kept)) {
    int64_t have = 0;
    for (const quern::IndexSlice& slice : kept.slices) have += slice.capacity;
    std::string of;
    if (kept.file_size > 0) {
      const double percent =
          static_cast<double>(have) * 100.0 / static_cast<double>(kept.file_size);
      of = " of " + FormatBytes(kept.file_size) + Format(" (%d %%)", static_cast<int>(percent));
    }
    platform::WriteText(stderr,
                        "quern: resuming " + job.target + " from " + FormatBytes(have) + of + "\n");
  }

  ProgressMeter meter;
  const Clock::time_point started = Clock::now();
  std::shared_future<quern::Result> future = engine.Start(
      job.url, job.target, nullptr,
      [&meter](long long total, long long downloaded) { meter.OnProgress(total, downloaded); },
      [&meter](long long speed) { meter.OnSpeed(speed); });

  const auto redraw = console.terminal()
                          ? kTerminalRedraw
                          : std::chrono::duration_cast<Clock::duration>(kPlainLineInterval);
  const auto deadline = options.max_time > 0
                            ? started + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(options.max_time))
                            : Clock::time_point::max();
  bool timed_out = false;
  Clock::time_point next_line = started + redraw;
  while (future.wait_for(kPollInterval) != std::future_status::ready) {
    // A stop that lands before the run has begun is cleared by it, so the
    // stop is repeated until the run has ended.
    if (signal_received != 0 || timed_out) {
      engine.Stop();
      continue;
    }
    if (Clock::now() >= deadline) {
      timed_out = true;
      engine.Stop();
      continue;
    }
    if (!options.quiet && meter.has_progress() && Clock::now() >= next_line) {
      console.Progress(meter);
      next_line = Clock::now() + redraw;
    }
  }
  const quern::Result result = future.get();
  console.EndProgress();

  if (result == quern::SUCCESSED) {
    if (options.timestamping && stamp.answered && stamp.mtime >= 0) {
      SetLocalFileTime(job.target, stamp.mtime);
    }
    if (!options.quiet) {
      double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::string size = meter.total() >= 0 ? FormatBytes(meter.total()) + ", " : std::string();
      platform::WriteText(stderr, Format("quern: saved %s (%s%.1f s)\n", job.target.c_str(),
                                         size.c_str(), seconds));
    }
    return kExitSuccess;
  }
  const quern::TransferError error = engine.GetLastError();
  // A range the server answers wrongly would be answered wrongly again.
  const bool resumable = ResumeKept(job.target) && error.http_status != 206;
  const std::string resume = resumable ? "; run the same command again to resume" : "";
  if (signal_received != 0) {
    if (!options.quiet) {
      platform::WriteText(stderr, Format("quern: interrupted%s [%s]\n", resume.c_str(),
                                         quern::GetResultString(result)));
    }
    return kExitInterrupted;
  }
  if (timed_out && result == quern::CANCELED) {
    return Refuse(Format("the download took longer than --max-time (%g s)%s [%s]", options.max_time,
                         resume.c_str(), quern::GetResultString(result)),
                  kExitNetwork);
  }
  platform::WriteText(stderr,
                      FailureMessage(result, error, resumable, ProxyHasCredentials(job.url)));
  return ExitStatusFor(result, error);
}

}  // namespace

int RunDownloads(const CliOptions& options, const std::vector<std::string>& urls) {
  std::vector<DownloadJob> jobs;
  const std::string usage = PlanDownloads(options, urls, &jobs);
  if (!usage.empty()) {
    platform::WriteText(stderr, UsageError(usage));
    return kExitUsage;
  }
  // The trust setting and the proxy are read when each connection is set
  // up; they are in place before the first one.
  if (!options.ca_file.empty()) platform::SetEnvironment("PELORA_CA_BUNDLE", options.ca_file);
  if (!options.proxy_ca_file.empty()) {
    platform::SetEnvironment("PELORA_PROXY_CA_BUNDLE", options.proxy_ca_file);
  }
  if (!options.proxy.empty()) {
    // What libcurl and the engine's proxy plan read first, for either scheme.
    platform::SetEnvironment("http_proxy", options.proxy);
    platform::SetEnvironment("https_proxy", options.proxy);
  }
  // As wget's -P and aria2c's -d do, the folder is made when missing.
  if (!options.directory.empty()) {
    if (const int error = platform::CreateFolders(options.directory); error != 0) {
      return Refuse(
          "cannot make the folder " + options.directory + ": " + platform::ErrorText(error),
          kExitFileSystem);
    }
  }
  quern::GlobalInit();
  int status = kExitSuccess;
  {
    // SIGINT and SIGTERM only raise a flag here; the stop itself is asked
    // from this thread, like every other call on the facade.
    std::atomic<int> signal_received{0};
    platform::SignalWatcher watcher([&signal_received](int signal) { signal_received = signal; });
    for (const DownloadJob& job : jobs) {
      const int one = RunOne(options, job, signal_received);
      if (one == kExitInterrupted || signal_received != 0) {
        status = kExitInterrupted;
        break;
      }
      if (status == kExitSuccess) status = one;
    }
  }
  quern::GlobalUnInit();
  return status;
}

}  // namespace quern_cli
