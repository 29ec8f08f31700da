#pragma once

#include <memory>
#include <thread>

#include "engine/event.h"
#include "engine/options.h"

namespace quern {

class SliceManager;

// Calls progress_functor(total, downloaded) every 500 ms on a thread of its
// own. The thread belongs to the attempt that made the handler: it ends when
// the handler is destroyed (whatever the stop events say, so no restart path
// waits on it), or earlier at a stop. No report runs after the destructor.
class ProgressHandler {
 public:
  static constexpr int kPeriodMs = 500;

  // Null when the thread could not start: the run goes on unreported.
  static std::unique_ptr<ProgressHandler> Start(Options* options,
                                                std::shared_ptr<SliceManager> manager);
  ~ProgressHandler();
  ProgressHandler(const ProgressHandler&) = delete;
  ProgressHandler& operator=(const ProgressHandler&) = delete;

 private:
  ProgressHandler(Options* options, std::shared_ptr<SliceManager> manager);
  void Run();

  Options* options_;
  std::shared_ptr<SliceManager> manager_;
  Event done_;
  std::thread thread_;
};

}  // namespace quern
