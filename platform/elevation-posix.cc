#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/elevation.h"
#include "platform/file.h"
#include "platform/process_launcher.h"

namespace platform {

namespace {

// pkexec's own exit statuses: not authorised or prompt dismissed, and
// authentication failed or pkexec could not run the program.
constexpr int kNotAuthorized = 126;
constexpr int kAuthenticationFailed = 127;

constexpr char kReady[] = "ready\n";
// The hand-over fits a socket's buffer, so writing it never waits for the
// other side; anything beyond is left out.
constexpr size_t kMaxHandoffBytes = 60 * 1024;
constexpr int kHandoffTimeoutMs = 10000;

std::string ProcessName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void PointAtDevNull(int target, int flags) {
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return;
  ::dup2(fd, target);
  ::close(fd);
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

bool RunElevatedWithHandoff(const std::string& file, const std::vector<std::string>& args,
                            const std::string& directory,
                            const std::vector<std::string>& environment) {
  int sockets[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return false;
  UniqueFd ours(sockets[0]);
  UniqueFd theirs(sockets[1]);
  std::vector<std::string> argv{"pkexec", file};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessLauncher::Options options;
  options.working_dir = directory;
  options.search_path = true;
  options.stdin_fd = theirs.get();
  options.stdout_fd = theirs.get();
  ProcessLauncher launcher(argv, options);
  theirs.reset();
  if (!launcher.Started()) return false;

  // Entries "NAME=VALUE\0", closed by an empty entry.
  std::string block;
  for (const std::string& entry : environment) {
    if (entry.empty() || entry.find('\0') != std::string::npos) continue;
    if (block.size() + entry.size() + 2 > kMaxHandoffBytes) break;
    block += entry;
    block += '\0';
  }
  block += '\0';
  // A program gone before reading makes this fail; its exit tells the rest.
  SendAll(ours.get(), block);
  ::shutdown(ours.get(), SHUT_WR);

  // The prompt may take the user a while: no time limit, as for pkexec itself.
  std::string answer;
  for (;;) {
    char buffer[64];
    ssize_t n = ::recv(ours.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
    if (answer.find(kReady) != std::string::npos) return true;  // it runs on its own now
    if (answer.size() > 4096) answer.erase(0, answer.size() - sizeof kReady);
  }
  // Ended without the answer: pkexec refused, or the program could not come up.
  Reap(launcher.pid());
  return false;
}

bool ReceiveHandoff(
    const std::function<bool(const std::string& name, const std::string& value)>& accept) {
  std::string block;
  bool whole = false;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandoffTimeoutMs);
  while (!whole && block.size() <= kMaxHandoffBytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    block.append(buffer, static_cast<size_t>(n));
    // An empty entry ends the block: a NUL right after another (or first).
    whole = block[0] == '\0' || block.find(std::string(2, '\0')) != std::string::npos;
  }
  PointAtDevNull(STDIN_FILENO, O_RDONLY);
  if (!whole) return false;
  size_t start = 0;
  while (start < block.size()) {
    size_t end = block.find('\0', start);
    if (end == std::string::npos || end == start) break;
    const std::string entry = block.substr(start, end - start);
    start = end + 1;
    size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = entry.substr(0, equals);
    const std::string value = entry.substr(equals + 1);
    if (accept(name, value)) ::setenv(name.c_str(), value.c_str(), 1);
  }
  return true;
}

void SignalHandoffReady() {
  // send: a starting side gone by now must not end this program with SIGPIPE.
  ssize_t n;
  do {
    n = ::send(STDOUT_FILENO, kReady, sizeof kReady - 1, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  PointAtDevNull(STDOUT_FILENO, O_WRONLY);
}

}  // namespace platform
