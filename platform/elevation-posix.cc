#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/elevation.h"
#include "platform/process_launcher.h"

namespace platform {

namespace {

// pkexec's own exit statuses: not authorised or prompt dismissed, and
// authentication failed or pkexec could not run the program.
constexpr int kNotAuthorized = 126;
constexpr int kAuthenticationFailed = 127;

std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

bool RunElevated(const std::string& file, const std::vector<std::string>& args,
                 const std::string& directory) {
  std::vector<std::string> argv{"pkexec", file};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessLauncher::Options options;
  options.working_dir = directory;
  options.search_path = true;
  ProcessLauncher launcher(argv, options);
  if (!launcher.Started()) return false;
  const pid_t pid = launcher.pid();
  const std::string launcher_name = ProcessName(pid);
  // pkexec replaces itself with the program once authorised, so a changed
  // process name means the program runs; an exit means it was refused or the
  // program already finished.
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (!WIFEXITED(status)) return false;
      int code = WEXITSTATUS(status);
      return code != kNotAuthorized && code != kAuthenticationFailed;
    }
    if (done < 0 && errno != EINTR) return false;
    std::string name = ProcessName(pid);
    if (!name.empty() && !launcher_name.empty() && name != launcher_name) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace platform
