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

#include "common/format.h"
#include "engine/global_init.h"
#include "engine/index_file.h"
#include "engine/quern.h"
#include "engine/side_files.h"
#include "platform/console.h"
#include "platform/environment.h"
#include "platform/signal_watcher.h"
#include "tools/quern/progress_meter.h"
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

  void Progress(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (terminal_) {
      platform::WriteText(stderr, "\r" + line + "\033[K");
      line_shown_ = true;
    } else {
      platform::WriteText(stderr, "quern: " + line + "\n");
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

// Applies the options to a fresh facade; the first refusal, or SUCCESSED.
quern::Result Configure(const CliOptions& options, Console* console, quern::Quern* engine) {
  quern::Result result = engine->SetUserAgent("quern/" QUERN_VERSION);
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
  if (!options.headers.empty()) {
    result = engine->SetRequestHeaders(options.headers);
    if (result != quern::SUCCESSED) return result;
  }
  if (options.verbose) {
    result = engine->SetVerboseFunctor([console](const std::string& line) { console->Log(line); });
    if (result != quern::SUCCESSED) return result;
  }
  return quern::SUCCESSED;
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

int Fail(quern::Result result, const quern::TransferError& error = {}, bool resumable = true,
         bool proxy_credentials = false) {
  const std::string why = ExplainTransferError(error, proxy_credentials);
  platform::WriteText(
      stderr, Format("quern: %s: %s%s%s\n", quern::GetResultString(result),
                     ExplainResult(result, resumable), why.empty() ? "" : ": ", why.c_str()));
  return kExitFailure;
}

int RunWithEngine(const CliOptions& options) {
  Console console(platform::IsRedrawingTerminal(stderr));
  quern::Quern engine;
  quern::Result configured = Configure(options, &console, &engine);
  if (configured != quern::SUCCESSED) return Fail(configured);

  // SIGINT and SIGTERM only raise a flag here; the stop itself is asked from
  // this thread, like every other call on the facade.
  std::atomic<int> signal_received{0};
  platform::SignalWatcher watcher([&signal_received](int signal) { signal_received = signal; });

  ProgressMeter meter;
  Clock::time_point started = Clock::now();
  std::shared_future<quern::Result> future = engine.Start(
      options.url, options.output, nullptr,
      [&meter](long long total, long long downloaded) { meter.OnProgress(total, downloaded); },
      [&meter](long long speed) { meter.OnSpeed(speed); });

  const auto redraw = console.terminal()
                          ? kTerminalRedraw
                          : std::chrono::duration_cast<Clock::duration>(kPlainLineInterval);
  Clock::time_point next_line = started + redraw;
  while (future.wait_for(kPollInterval) != std::future_status::ready) {
    // A stop that lands before the run has begun is cleared by it, so the
    // stop is repeated until the run has ended.
    if (signal_received != 0) {
      engine.Stop();
      continue;
    }
    if (!options.quiet && meter.has_progress() && Clock::now() >= next_line) {
      console.Progress(meter.Line());
      next_line = Clock::now() + redraw;
    }
  }
  quern::Result result = future.get();
  bool interrupted = signal_received != 0;
  console.EndProgress();

  if (result == quern::SUCCESSED) {
    if (!options.quiet) {
      double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      std::string size = meter.total() >= 0 ? FormatBytes(meter.total()) + ", " : std::string();
      platform::WriteText(stderr, Format("quern: saved %s (%s%.1f s)\n", options.output.c_str(),
                                         size.c_str(), seconds));
    }
    return kExitSuccess;
  }
  const quern::TransferError error = engine.GetLastError();
  // A range the server answers wrongly would be answered wrongly again.
  const bool resumable = ResumeKept(options.output) && error.http_status != 206;
  if (interrupted) {
    if (!options.quiet) {
      platform::WriteText(stderr,
                          Format("quern: interrupted (%s)%s\n", quern::GetResultString(result),
                                 resumable ? "; run the same command again to resume" : ""));
    }
    return kExitInterrupted;
  }
  return Fail(result, error, resumable, ProxyHasCredentials(options.url));
}

}  // namespace

int RunDownload(const CliOptions& options) {
  // The trust setting is read when each connection is set up; it is in place
  // before the first one.
  if (!options.ca_file.empty()) platform::SetEnvironment("PELORA_CA_BUNDLE", options.ca_file);
  if (!options.proxy_ca_file.empty()) {
    platform::SetEnvironment("PELORA_PROXY_CA_BUNDLE", options.proxy_ca_file);
  }
  quern::GlobalInit();
  int status = RunWithEngine(options);
  quern::GlobalUnInit();
  return status;
}

}  // namespace quern_cli
