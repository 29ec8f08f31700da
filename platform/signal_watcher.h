#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace platform {

// Catches SIGINT and SIGTERM while it exists and calls the handler for each
// on a thread of its own (the signal handler only writes a byte to a pipe).
// On Windows the console's Ctrl-C and Ctrl-Break arrive as SIGINT, its close,
// log-off and shut-down as SIGTERM.
// One watcher at a time per process; the former actions come back when it is
// destroyed.
class SignalWatcher {
 public:
  using Handler = std::function<void(int signal)>;

  explicit SignalWatcher(Handler handler);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  bool active() const { return thread_.joinable(); }

 private:
  void Run();

  Handler handler_;
  // What wakes Run() to end: a pipe's two ends, or an event handle on Windows.
  intptr_t stop_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform
