#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// Starts a program at once from an argument vector (never through a shell);
// argv[0] is the program. The child gets the default signal mask and
// dispositions and inherits the standard streams. Destroying the launcher
// never waits for the child.
class ProcessLauncher {
 public:
  struct Options {
    std::string working_dir;   // empty: the caller's current folder
    bool search_path = false;  // look argv[0] up in PATH when it holds no '/'
  };

  explicit ProcessLauncher(const std::vector<std::string>& argv);
  ProcessLauncher(const std::vector<std::string>& argv, const Options& options);
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

  bool Started() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }
  // The errno value of a failed start (0 once started).
  int error() const { return error_; }

  // Waits for the child and returns its exit status, or -1 when it did not
  // exit normally or was never started.
  int Wait();

 private:
  pid_t pid_ = 0;
  int error_ = 0;
  bool reaped_ = false;
};

// The start failures that stand for "access denied" and "elevation required".
bool IsStartAccessDenied(int error);       // EACCES
bool IsStartElevationRequired(int error);  // EPERM

}  // namespace platform
