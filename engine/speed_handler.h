#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "engine/options.h"

namespace quern {

class SliceManager;

// Calls speed_functor with the bytes gained during each 1000 ms period, on a
// task of its own, until stop_event (or a set user_stop_event) ends it.
// Bytes present before `baseline` was taken never count as speed. The
// destructor waits for the loop.
class SpeedHandler {
 public:
  static constexpr int kPeriodMs = 1000;

  SpeedHandler(int64_t baseline, Options* options, std::shared_ptr<SliceManager> manager);
  virtual ~SpeedHandler();
  SpeedHandler(const SpeedHandler&) = delete;
  SpeedHandler& operator=(const SpeedHandler&) = delete;

 private:
  void Run();

  std::future<void> task_;
  int64_t baseline_;
  int64_t last_ = 0;
  Options* options_;
  std::shared_ptr<SliceManager> manager_;
};

}  // namespace quern
