#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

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

// The elevated side, before any thread starts: reads the entries from
// standard input (bounded in size and time) and sets those `accept` allows.
// False when the hand-over did not arrive whole.
bool ReceiveHandoff(
    const std::function<bool(const std::string& name, const std::string& value)>& accept);
// Tells the starting side that the program is up, then points standard
// input and output at /dev/null (the starting side goes away).
void SignalHandoffReady();

}  // namespace platform
