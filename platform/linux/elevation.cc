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

namespace {

// Starts pkexec with the hand-over on the program's standard input; true
// once the program answered "ready". With `kept`, the socket stays open for
// the program's later lines and is handed out with the process.
bool StartWithHandoff(const std::string& file, const std::vector<std::string>& args,
                      const std::string& directory, const std::vector<std::string>& environment,
                      UniqueFd* kept, pid_t* started) {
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
  if (kept == nullptr) ::shutdown(ours.get(), SHUT_WR);

  // The prompt may take the user a while: no time limit, as for pkexec itself.
  // Read one byte at a time once the answer may be near, so nothing the
  // program says after "ready" is taken here.
  std::string answer;
  for (;;) {
    char byte;
    ssize_t n = ::recv(ours.get(), &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer += byte;
    if (answer.size() >= sizeof kReady - 1 &&
        answer.compare(answer.size() - (sizeof kReady - 1), std::string::npos, kReady) == 0) {
      // It runs on its own now.
      if (kept != nullptr) *kept = std::move(ours);
      if (started != nullptr) *started = launcher.pid();
      return true;
    }
    if (answer.size() > 4096) answer.erase(0, answer.size() - sizeof kReady);
  }
  // Ended without the answer: pkexec refused, or the program could not come up.
  Reap(launcher.pid());
  return false;
}

}  // namespace

bool RunElevatedWithHandoff(const std::string& file, const std::vector<std::string>& args,
                            const std::string& directory,
                            const std::vector<std::string>& environment) {
  return StartWithHandoff(file, args, directory, environment, nullptr, nullptr);
}

bool ElevatedCopyRunsHeadless() {
  return true;
}

bool ElevatedStartRunsTheHeldFile() {
  return false;
}

bool StartElevatedHelper(const std::string& file, const std::vector<std::string>& args,
                         const std::string& directory, const std::vector<std::string>& environment,
                         HandoffChannel* channel, int* pid) {
  UniqueFd kept;
  pid_t started = -1;
  if (!StartWithHandoff(file, args, directory, environment, &kept, &started)) return false;
  *channel = HandoffChannel(std::move(kept));
  *pid = started;
  return true;
}

int WaitForHelper(int pid) {
  if (pid <= 0) return -1;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

HandoffChannel TakeHandoffChannel() {
  UniqueFd channel(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  PointAtDevNull(STDOUT_FILENO, O_WRONLY);
  return HandoffChannel(std::move(channel));
}

bool HandoffChannel::SendLine(const std::string& line) {
  return fd_.valid() && SendAll(fd_.get(), line + "\n") == 0;
}

bool HandoffChannel::ReceiveLine(std::string* line, int timeout_ms) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      *line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    if (ended_ || !fd_.valid() || pending_.size() > kMaxLine) {
      ended_ = true;
      return false;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(left.count());
    }
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      ended_ = true;
      return false;
    }
    if (ready == 0) continue;  // the deadline is checked above
    char buffer[1024];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

void HandoffChannel::Shutdown() {
  if (fd_.valid()) ::shutdown(fd_.get(), SHUT_RDWR);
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
