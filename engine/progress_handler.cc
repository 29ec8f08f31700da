#include "engine/progress_handler.h"

#include <utility>

#include "engine/slice_manager.h"

namespace quern {

ProgressHandler::ProgressHandler(Options* options, std::shared_ptr<SliceManager> manager)
    : options_(options), manager_(std::move(manager)) {
  if (options_ != nullptr && manager_) task_ = std::async(std::launch::async, [this] { Run(); });
}

ProgressHandler::~ProgressHandler() {
  if (task_.valid()) task_.wait();
  manager_.reset();
}

void ProgressHandler::Run() {
  for (;;) {
    if (options_->stop_event.Wait(kPeriodMs)) return;
    if (options_->user_stop_event != nullptr && options_->user_stop_event->IsSet()) return;
    if (options_->progress_functor) {
      const long long downloaded = manager_->GetTotalDownloaded();
      const long long total = manager_->GetFileSize();
      options_->progress_functor(total, downloaded);
    }
  }
}

}  // namespace quern
