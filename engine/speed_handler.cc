/*
 * Reports download speed from a background thread: after each wait it reads the manager's byte
 * total and passes the gain since the last report to the callback. Start builds the object first
 * and then its thread, which works through a raw pointer to it. The destructor therefore signals
 * done_ and joins before the members go away.
 */
#include "engine/speed_handler.h"

#include <utility>

#include "engine/slice_manager.h"
#include "engine/start_thread.h"

namespace quern {

SpeedHandler::SpeedHandler(int64_t baseline, Options* options,
                           std::shared_ptr<SliceManager> manager)
    : last_(baseline), options_(options), manager_(std::move(manager)) {}

std::unique_ptr<SpeedHandler> SpeedHandler::Start(int64_t baseline, Options* options,
                                                  std::shared_ptr<SliceManager> manager) {
  if (options == nullptr || !manager) return nullptr;
  std::unique_ptr<SpeedHandler> handler(new SpeedHandler(baseline, options, std::move(manager)));
  SpeedHandler* self = handler.get();
  if (!StartThread(&handler->thread_, [self] { self->Run(); })) return nullptr;
  return handler;
}

SpeedHandler::~SpeedHandler() {
  done_.Set();
  if (thread_.joinable()) thread_.join();
}

void SpeedHandler::Run() {
  for (;;) {
    if (done_.Wait(kPeriodMs) || StopRequested(*options_)) return;
    const int64_t now = manager_->GetTotalDownloaded();
    // After the counters fell (a dropped cache), wait until they climb back.
    if (now >= last_) {
      if (options_->speed_functor) options_->speed_functor(now - last_);
      // Moves only upwards: from 500, a drop to 200 reports nothing, and a later 650 reports 150.
      last_ = now;
    }
  }
}

}  // namespace quern
