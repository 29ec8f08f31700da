/*
 * Reports progress from a thread that sleeps on done_ between reports. Start builds the handler
 * and launches Run, and the destructor sets done_ and joins.
 */
#include "engine/progress_handler.h"

#include <utility>

#include "engine/slice_manager.h"
#include "engine/start_thread.h"

namespace quern {

ProgressHandler::ProgressHandler(Options* options, std::shared_ptr<SliceManager> manager)
    : options_(options), manager_(std::move(manager)) {}

std::unique_ptr<ProgressHandler> ProgressHandler::Start(Options* options,
                                                        std::shared_ptr<SliceManager> manager) {
  if (options == nullptr || !manager) return nullptr;
  std::unique_ptr<ProgressHandler> handler(new ProgressHandler(options, std::move(manager)));
  ProgressHandler* self = handler.get();
  // The thread keeps a plain pointer to the handler, which stays valid because moving the
  // unique_ptr does not move the object.
  if (!StartThread(&handler->thread_, [self] { self->Run(); })) return nullptr;
  return handler;
}

ProgressHandler::~ProgressHandler() {
  done_.Set();
  if (thread_.joinable()) thread_.join();
}

void ProgressHandler::Run() {
  for (;;) {
    // The wait comes first, so the first report is one period after the start.
    if (done_.Wait(kPeriodMs) || StopRequested(*options_)) return;
    if (options_->progress_functor) {
      const long long downloaded = manager_->GetTotalDownloaded();
      const long long total = manager_->GetFileSize();
      options_->progress_functor(total, downloaded);
    }
  }
}

}  // namespace quern
