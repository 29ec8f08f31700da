#include "engine/background_saver.h"

#include <utility>

#include "engine/start_thread.h"
#include "platform/file.h"

namespace quern {

BackgroundSaver::BackgroundSaver(int fd) : fd_(fd) {
  // Without its thread the saver takes nothing: the saves at the end of the
  // run are made on the caller's thread anyway.
  if (!StartThread(&thread_, [this] { Run(); })) stop_ = true;
}

BackgroundSaver::~BackgroundSaver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool BackgroundSaver::Post(std::function<void()> save) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || save_ || running_) return false;
    save_ = std::move(save);
  }
  wake_.notify_one();
  return true;
}

void BackgroundSaver::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return !save_ && !running_; });
}

void BackgroundSaver::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || save_; });
    if (!save_) return;  // stopping with nothing queued
    std::function<void()> save = std::move(save_);
    save_ = nullptr;
    running_ = true;
    lock.unlock();
    // Every byte written before the save was posted is durable after this;
    // only then may the index claim it.
    if (platform::SyncFileData(fd_) == 0) save();
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
}

}  // namespace quern
