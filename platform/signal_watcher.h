#pragma once

#include <functional>
#include <thread>

namespace platform {

// Catches SIGINT and SIGTERM while it exists and calls the handler for each
// on a thread of its own (the signal handler only writes a byte to a pipe).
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
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace platform
