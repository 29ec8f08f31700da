#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// One running instance per user: a lock file named after `name` in the user's
// runtime folder ($XDG_RUNTIME_DIR, else a private 0700 folder of the user's
// under the temporary folder). The first instance also listens on a unix
// socket beside the lock, so that a later one can ask it to come forward.
class SingleInstance {
 public:
  using ActivateHandler = std::function<void()>;

  explicit SingleInstance(std::string name);
  ~SingleInstance();  // stops listening and releases the lock
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process may go on as the only instance. A lock that cannot
  // be made for a reason other than a denied access does not stop the process.
  bool IsFirstInstance();

  // From a later instance: asks the first one to bring its window forward.
  // True when it answered within a second.
  bool AskFirstToComeForward();

  // Runs on the listener thread for every request to come forward; the window
  // hands it over to its own thread.
  void SetActivateHandler(ActivateHandler handler);

  // Ends the listener thread (waiting for a handler that runs) and removes
  // the socket; the lock stays held. Call it before whatever the handler
  // posts to goes away. Safe to call more than once.
  void StopListening();

  // The folder that holds the lock and the socket; empty when none is usable.
  static std::string RuntimeFolder();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
