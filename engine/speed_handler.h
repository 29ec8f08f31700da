#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "engine/event.h"
#include "engine/options.h"

namespace quern {

class SliceManager;

// Calls speed_functor with the bytes gained during each 1000 ms period, on a
// thread of its own that ends with the handler (or earlier at a stop), like
// ProgressHandler's. Bytes present before `baseline` was taken never count
// as speed.
class SpeedHandler {
 public:
  static constexpr int kPeriodMs = 1000;

  // Null when the thread could not start: the run goes on unreported.
  static std::unique_ptr<SpeedHandler> Start(int64_t baseline, Options* options,
                                             std::shared_ptr<SliceManager> manager);
  ~SpeedHandler();
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;

 private:
  SpeedHandler(int64_t baseline, Options* options, std::shared_ptr<SliceManager> manager);
  void Run();

  int64_t last_ = 0;
  Options* options_;
  std::shared_ptr<SliceManager> manager_;
  Event done_;
  std::thread thread_;
};

}  // namespace quern
