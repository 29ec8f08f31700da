#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace platform {

// Whether the administrator's copy of the installer runs without a window,
// as a helper the user's window drives over the hand-over channel (Linux:
// root's toolkit would take settings, such as a module to load, from the
// user's display), or shows a window of its own (Windows, where integrity
// levels keep the user's programs out of it).
bool ElevatedCopyRunsHeadless();

// Whether RunElevated started on a file the caller holds open starts that
// very file: on Windows the file held open (OpenOwnFileAt) cannot be renamed,
// replaced or removed before the start. Not on Linux, where the password
// prompt leaves time to put another file at the name.
bool ElevatedStartRunsTheHeldFile();

// The hand-over's socket kept for talking on: lines of text both ways
// between the user's window and the elevated helper. One thread may send
// while another receives.
class HandoffChannel {
 public:
  HandoffChannel() = default;
  explicit HandoffChannel(UniqueFd fd) : fd_(std::move(fd)) {}
  bool valid() const { return fd_.valid(); }
  // Sends `line` and a '\n'; false once the other side has gone.
  bool SendLine(const std::string& line);
  // The next line, without its '\n'. Waits at most `timeout_ms` (-1: as long
  // as it takes); false on time-out, at the end (the other side gone, or
  // Shutdown), or for a line longer than kMaxLine, which ends the channel.
  bool ReceiveLine(std::string* line, int timeout_ms = -1);
  // Ends both directions: a ReceiveLine waiting on another thread returns.
  void Shutdown();

  static constexpr size_t kMaxLine = 4096;

 private:
  UniqueFd fd_;
  std::string pending_;  // received bytes after the last line handed out
  bool ended_ = false;
};

// Starts `file` with `args` as the administrator through pkexec (an argument
// vector, no shell), in `directory` when it is not empty. Returns once the
// authorisation is decided, without waiting for the program itself: true
// when the program was started, false when pkexec is missing or the prompt
// was declined or failed. On Windows through ShellExecuteExW with the verb
// "runas" (no mask flags, no owner window, SW_SHOWNORMAL), the arguments
// quoted as the C runtime reads them back; false also for a '"' in them.
bool RunElevated(const std::string& file, const std::vector<std::string>& args,
                 const std::string& directory);

// The same for a program that takes part in the hand-over: pkexec clears the
// environment, so the `environment` entries ("NAME=VALUE") go to the
// program's standard input (a socket; not on its command line, where every
// user could read them), and the program answers "ready" on its standard
// output once it is up (ReceiveHandoff, SignalHandoffReady). True only after
// that answer; false when pkexec fails, the prompt is declined, or the
// program ends without it. On Windows the elevated copy runs in the user's
// session with the environment the system gives it: the entries are not
// passed, ReceiveHandoff and SignalHandoffReady do nothing (ReceiveHandoff is
// true), and this is RunElevated with the arguments joined for the
// installer's own switch grammar (JoinCommandLine), which its copy reads.
bool RunElevatedWithHandoff(const std::string& file, const std::vector<std::string>& args,
                            const std::string& directory,
                            const std::vector<std::string>& environment);

// RunElevatedWithHandoff for a helper that goes on talking: the socket
// stays open, and after the program's "ready" `channel` receives it and
// `pid` the process started (pkexec, which becomes the program). False as
// there. Not on Windows (false).
bool StartElevatedHelper(const std::string& file, const std::vector<std::string>& args,
                         const std::string& directory, const std::vector<std::string>& environment,
                         HandoffChannel* channel, int* pid);
// Waits for the helper started by StartElevatedHelper to end once its
// channel has ended, and returns its exit status (-1 when it did not exit).
int WaitForHelper(int pid);

// The helper's side, before ReceiveHandoff: takes its standard output (the
// hand-over's socket) as the channel, a descriptor no program it starts
// inherits, and points standard output at /dev/null. The helper answers
// "ready" on it instead of SignalHandoffReady.
HandoffChannel TakeHandoffChannel();

// The elevated side, before any thread starts: reads the entries from
// standard input (bounded in size and time) and sets those `accept` allows.
// False when the hand-over did not arrive whole.
bool ReceiveHandoff(
    const std::function<bool(const std::string& name, const std::string& value)>& accept);
// Tells the starting side that the program is up, then points standard
// input and output at /dev/null (the starting side goes away).
void SignalHandoffReady();

}  // namespace platform
