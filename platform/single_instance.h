#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// One running instance per user: a lock file named after `name` in the user's
// runtime folder ($XDG_RUNTIME_DIR, else a private 0700 folder of the user's
// under the temporary folder). The first instance also listens on a unix
// socket beside the lock, so that a later one can ask it to come forward.
// On Windows the lock is the named event `name` (CreateEventA), kept open
// while this object lives, and a later instance brings the first one's
// window forward itself, found by its class and title (SetWindowIdentity).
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

  // The first instance's main window as Windows finds it (FindWindowW);
  // Linux asks over the socket and needs none.
  void SetWindowIdentity(const std::string& window_class, const std::string& title);

  // From a later instance: asks the first one to bring its window forward.
  // True when it answered within a second; on Windows, when its window was
  // found and shown (ShowWindow SW_SHOW, then SetForegroundWindow).
  bool AskFirstToComeForward();

  // Runs on the listener thread for every request to come forward; the window
  // hands it over to its own thread. Windows has no listener: the later
  // instance acts on the window directly and the handler never runs.
  void SetActivateHandler(ActivateHandler handler);

  // Ends the listener thread (waiting for a handler that runs) and removes
  // the socket; the lock stays held. Call it before whatever the handler
  // posts to goes away. Safe to call more than once.
  void StopListening();

  // The folder that holds the lock and the socket; empty when none is usable
  // (always on Windows, whose lock is a named kernel object).
  static std::string RuntimeFolder();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
