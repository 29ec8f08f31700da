/*
 * Starts, watches and ends a server as a direct child using fork, execve and signals. Launch calls
 * Spawn, which puts the child in its own process group, then WaitUntilAccepting, which polls both
 * the child's state and its ports. pid_ ties these together: it is positive from a successful
 * Spawn until the child is reaped, by Stop or by a wait that finds it has exited. The socket
 * helpers below pick ports and probe them over 127.0.0.1.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "tests/support/server_process.h"

extern char** environ;

namespace test_support {
namespace {

int LoopbackSocket(uint16_t port, bool do_bind) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  int rc = do_bind ? ::bind(fd, sa, sizeof addr) : ::connect(fd, sa, sizeof addr);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The test's environment with `changes` ("NAME=value") replacing or adding variables.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    // The name keeps its '=', so "PATH=/x" looks for "PATH=" and leaves "PATHEXT=..." alone. Each
    // change must contain a '='.
    const std::string name = change.substr(0, change.find('=') + 1);
    bool replaced = false;
    for (std::string& entry : env) {
      if (entry.compare(0, name.size(), name) == 0) {
        entry = change;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(change);
  }
  return env;
}

// Builds the null-terminated array execve expects. The pointers refer into `strings`, which must
// stay alive and unchanged while they are used.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Whether the child has exited, without reaping it: a zombie keeps its pid and
// process group id reserved, so the group can still be signalled safely.
bool HasExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    // ECHILD means there is no such child left to wait for, which counts as exited; other errors
    // count as still running.
    return errno == ECHILD;
  }
  return info.si_pid == pid;
}

}  // namespace

ServerProcess::~ServerProcess() {
  Stop();
}

bool ServerProcess::Spawn(const std::vector<std::string>& argv_in,
                          const std::vector<std::string>& env_changes,
                          const std::string& output_path, std::string* error) {
  if (pid_ > 0) {
    *error = "already running";
    return false;
  }
  // Everything the child needs is prepared here: after fork only
  // async-signal-safe calls are allowed.
  std::vector<std::string> args = argv_in;
  std::vector<std::string> env = MergedEnvironment(env_changes);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  // Appending keeps what the file already holds, so a caller who wants a fresh log removes it
  // first. Close-on-exec drops these two descriptors in the server, while the dup2 copies on 0, 1
  // and 2 stay open.
  const int out = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || null < 0 || args.empty()) {
    *error = "cannot open " + output_path + " or /dev/null";
    if (out >= 0) ::close(out);
    if (null >= 0) ::close(null);
    return false;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the test died before prctl took effect, no death signal will come; a changed parent pid
    // shows that, and the child leaves at once.
    if (::getppid() != parent) ::_exit(127);
    // The signal mask and ignored signals survive execve. A SIGTERM blocked in the test would
    // otherwise stay blocked in the server and Stop would wait out its whole grace time.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails. Spawn has already returned true in the parent, so the
    // failure shows up in WaitUntilAccepting as an exited child, with this text in the output
    // file.
    static const char kFailed[] = "exec failed\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kFailed, sizeof kFailed - 1);
    ::_exit(127);
  }
  ::close(out);
  ::close(null);
  if (pid < 0) {
    *error = std::string("fork failed: ") + std::strerror(errno);
    return false;
  }
  pid_ = pid;
  return true;
}

bool ServerProcess::WaitUntilAccepting(const std::vector<uint16_t>& ports,
                                       std::chrono::milliseconds timeout, std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pid_ <= 0 || HasExited(pid_)) {
      // This is the raw wait status, not the exit code: exit code 1 is reported as 256.
      int status = 0;
      if (pid_ > 0) ::waitpid(pid_, &status, 0);
      // The child is reaped and its pid may be reused, so Stop must not signal it any more.
      pid_ = -1;
      *error = "the server exited with status " + std::to_string(status);
      return false;
    }
    bool all = true;
    // Ports after the first refusal are not probed in this round. An empty list counts as
    // accepting at once.
    for (uint16_t port : ports) all = all && PortAccepts(port);
    if (all) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "the server did not accept connections in time";
  return false;
}

void ServerProcess::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Only the leader got SIGTERM, so it can shut down its helpers itself; the group is killed once
  // it exits or the grace time ends.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (!HasExited(pid_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The leader is a zombie or still running: either way its group id names
  // only the server's processes, and nothing of them may outlive the test.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait; stopping there would leave a zombie behind.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

bool ServerProcess::Launch(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env, const std::string& output_path,
                           const std::vector<uint16_t>& ports, std::chrono::milliseconds timeout,
                           std::string* error) {
  if (!Spawn(argv, env, output_path, error)) return false;
  if (WaitUntilAccepting(ports, timeout, error)) return true;
  Stop();
  return false;
}

bool PickFreePorts(std::initializer_list<uint16_t*> ports) {
  // The sockets stay bound until every port is picked; closing each one early could let the kernel
  // hand out the same port twice.
  std::vector<int> fds;
  bool ok = true;
  for (uint16_t* port : ports) {
    int fd = LoopbackSocket(0, true);
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // After one failure ok stays false and getsockname is skipped, so the remaining ports are set
    // to 0.
    ok = ok && fd >= 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    *port = ntohs(addr.sin_port);
    if (fd >= 0) fds.push_back(fd);
  }
  for (int fd : fds) ::close(fd);
  return ok;
}

int ConnectLoopback(uint16_t port) {
  return LoopbackSocket(port, false);
}

std::string HostPath(const std::string& path) {
  return path;
}

bool HostRunsAsRoot() {
  return ::geteuid() == 0;
}

bool PortAccepts(uint16_t port) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace test_support
