#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quern {

// Runs the periodic index save off the transfer thread: the sync before it
// can take seconds when much of the file is still only in memory, and the
// transfers must not stall for it. At most one save is queued or running.
class BackgroundSaver {
 public:
  // `fd` is the temporary file, open for the saver's whole life; the caller
  // closes it after destroying the saver.
  explicit BackgroundSaver(int fd);
  // Finishes a queued or running save.
  ~BackgroundSaver();
  BackgroundSaver(const BackgroundSaver&) = delete;
  BackgroundSaver& operator=(const BackgroundSaver&) = delete;

  // Queues `save`, run once every byte written to the file so far is synced
  // (never when the sync fails). False, and nothing queued, while an earlier
  // save is still queued or running.
  bool Post(std::function<void()> save);
  // Waits until no save is queued or running, so none can land after this.
  void Drain();

 private:
  void Run();

  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::function<void()> save_;  // queued
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace quern
