#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/quern.h"
#include "tests/support/programmable_server.h"
#include "tests/support/temp_dir.h"

namespace engine_test {

// Everything a download reported, gathered from the engine's threads.
class Reports {
 public:
  quern::ResultFunctor OnResult() {
    return [this](quern::Result r) {
      std::lock_guard<std::mutex> lock(mutex_);
      results_.push_back(r);
    };
  }
  quern::ProgressFunctor OnProgress() {
    return [this](long long total, long long downloaded) {
      std::lock_guard<std::mutex> lock(mutex_);
      progress_.push_back({total, downloaded});
    };
  }
  quern::SpeedFunctor OnSpeed() {
    return [this](long long speed) {
      std::lock_guard<std::mutex> lock(mutex_);
      speeds_.push_back(speed);
    };
  }
  quern::VerboseOutputFunctor OnLog() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_ += line;
    };
  }

  std::vector<quern::Result> results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  std::vector<std::pair<long long, long long>> progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
  }
  std::vector<long long> speeds() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return speeds_;
  }
  std::string log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  long long LastDownloaded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_.empty() ? 0 : progress_.back().second;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<quern::Result> results_;
  std::vector<std::pair<long long, long long>> progress_;
  std::vector<long long> speeds_;
  std::string log_;
};

// Waits generously for a download's end ("does not hang"); SUCCESSED-like
// failures show as UNKNOWN_ERROR when the wait times out.
inline quern::Result WaitResult(const std::shared_future<quern::Result>& future,
                                int seconds = 120) {
  if (!future.valid()) return quern::UNKNOWN_ERROR;
  if (future.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    return quern::UNKNOWN_ERROR;
  }
  return future.get();
}

// Polls `condition` every 10 ms for up to `seconds`; its last value.
template <typename Condition>
bool WaitFor(Condition condition, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Random content written by the system's tools, quick even under sanitizers.
inline bool WriteRandom(const std::string& path, uint64_t size) {
  int status = -1;
  test_support::RunCommand("head -c " + std::to_string(size) + " /dev/urandom > '" + path + "'",
                           &status);
  return status == 0 && test_support::FileExists(path);
}

// Whether two files hold the same bytes (cmp), without reading them here.
inline bool SameFile(const std::string& a, const std::string& b) {
  int status = -1;
  test_support::RunCommand("cmp -s '" + a + "' '" + b + "'", &status);
  return status == 0;
}

// First byte a request asked for: the number after "bytes=", 0 without a Range.
inline int64_t RangeStart(const test_support::ProgrammableServer::Request& request) {
  const std::string range = request.Header("Range");
  return range.empty() ? 0 : std::stoll(range.substr(6));
}

}  // namespace engine_test
