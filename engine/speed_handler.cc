#include "engine/speed_handler.h"

#include <utility>

#include "engine/slice_manager.h"

namespace quern {

SpeedHandler::SpeedHandler(int64_t baseline, Options* options,
                           std::shared_ptr<SliceManager> manager)
    : baseline_(baseline), options_(options), manager_(std::move(manager)) {
  if (options_ != nullptr && manager_) task_ = std::async(std::launch::async, [this] { Run(); });
}

SpeedHandler::~SpeedHandler() {
  if (task_.valid()) task_.wait();
  manager_.reset();
}

void SpeedHandler::Run() {
  last_ = baseline_;
  for (;;) {
    if (options_->stop_event.Wait(kPeriodMs)) return;
    if (options_->user_stop_event != nullptr && options_->user_stop_event->IsSet()) return;
    const int64_t now = manager_->GetTotalDownloaded();
    // After the counters fell (a dropped cache), wait until they climb back.
    if (now >= last_) {
      if (options_->speed_functor) options_->speed_functor(now - last_);
      last_ = now;
    }
  }
}

}  // namespace quern
