#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/error_text.h"

namespace platform {

// Starts a program at once from an argument vector (never through a shell);
// argv[0] is the program. The child gets the default signal mask and
// dispositions and inherits the standard streams. Destroying the launcher
// never waits for the child. On Windows: CreateProcessW with the program's
// absolute path as the application name (no search), one command line of
// the arguments quoted so that the C runtime's parse gives them back (a
// switch's value as -X:"value", a trailing '\' kept), no handle inherited
// but the standard streams given; an argument with a '"' is refused
// (ERROR_INVALID_PARAMETER), and error() holds a Win32 error code.
class ProcessLauncher {
 public:
  struct Options {
    std::string working_dir;  // empty: the caller's current folder
    // Look argv[0] up in PATH when it holds no '/' (Linux only: Windows never
    // searches and refuses it with ERROR_NOT_SUPPORTED).
    bool search_path = false;
    // Descriptors the child gets as its standard input and output (-1: the
    // caller's own).
    int stdin_fd = -1;
    int stdout_fd = -1;
    // When >= 0: the program started is this open file itself, not whatever
    // argv[0] names by then (argv[0] is only the name the child sees). The
    // descriptor stays open in the child, so that a script's interpreter can
    // read it. On Windows the path the system resolves the open file to is
    // started; hold the file open denying writes and deletes
    // (OpenOwnFileAt) until the start, so that it is still the same file.
    int exec_fd = -1;
  };

  explicit ProcessLauncher(const std::vector<std::string>& argv);
  ProcessLauncher(const std::vector<std::string>& argv, const Options& options);
  ~ProcessLauncher();
  ProcessLauncher(const ProcessLauncher&) = delete;
  ProcessLauncher& operator=(const ProcessLauncher&) = delete;

  bool Started() const { return pid_ != 0; }
  pid_t pid() const { return pid_; }
  // Why the start failed (none once started): an errno value, or a Win32
  // error code on Windows.
  const SystemError& error() const { return error_; }

  // Waits for the child and returns its exit status, or -1 when it did not
  // exit normally or was never started.
  int Wait();

 private:
  // The system's hold on the child: its process handle on Windows; nothing
  // on POSIX systems, where the pid is enough.
  struct Child;

  pid_t pid_ = 0;
  SystemError error_;
  bool reaped_ = false;
  std::unique_ptr<Child> child_;
};

// The start failures that stand for "access denied" and "elevation required".
bool IsStartAccessDenied(const SystemError& error);  // EACCES; ERROR_ACCESS_DENIED on Windows
// EPERM; ERROR_ELEVATION_REQUIRED on Windows
bool IsStartElevationRequired(const SystemError& error);
// Whether a start of the open file `fd` refused with `error` (EACCES or
// EPERM) is the file's or its file system's doing: no run bit for its owner,
// not a regular file, a noexec mount, or set-id bits on a nosuid mount.
// Administrator rights change none of these. On Windows: the open file is
// not a plain file.
bool IsStartRefusedByFile(const SystemError& error, int fd);

}  // namespace platform
