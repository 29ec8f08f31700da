#pragma once

#include <future>
#include <memory>

#include "engine/options.h"

namespace quern {

class SliceManager;

// Calls progress_functor(total, downloaded) every 500 ms on a task of its
// own until stop_event (or a set user_stop_event) ends it. The destructor
// waits for the loop, so no report runs after the handler is gone.
class ProgressHandler {
 public:
  static constexpr int kPeriodMs = 500;

  ProgressHandler(Options* options, std::shared_ptr<SliceManager> manager);
  virtual ~ProgressHandler();
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

 private:
  void Run();

  std::future<void> task_;
  Options* options_;
  std::shared_ptr<SliceManager> manager_;
};

}  // namespace quern
