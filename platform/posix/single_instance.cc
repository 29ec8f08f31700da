/*
 * Lets one process per name hold a file lock, and lets later ones ask it over a Unix socket to
 * come forward. IsFirstInstance takes the lock and then starts a listener thread; a process that
 * finds it taken can call AskFirstToComeForward, which sends one line and waits for a one-line
 * answer. Both files lie in the folder RuntimeFolder picks from the environment, so two processes
 * meet only when it gives them the same folder. The activation handler runs on the listener
 * thread, and a mutex guards its replacement.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/debug_output.h"
#include "platform/file.h"
#include "platform/single_instance.h"

namespace platform {

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kAnswer[] = "ok\n";

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Fills `address` for `path`; false when the path does not fit a socket address.
bool MakeAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The size must stay below that of sun_path to leave room for the terminating NUL, which the
  // memset has already put there.
  if (path.empty() || path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

// Reads what arrives within timeout_ms, up to `limit` bytes or a line end.
std::string ReadLine(int fd, int timeout_ms, size_t limit) {
  std::string text;
  while (text.size() < limit && text.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    // A timeout ends the reading just as a closed connection or an error does, and the caller gets
    // what came so far. Callers compare the whole text, so a partial line matches nothing.
    if (ready <= 0) break;
    char buffer[64];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

struct SingleInstance::Impl {
  std::string name;
  int lock_fd = -1;
  int listen_fd = -1;
  int wake_pipe[2] = {-1, -1};
  std::thread listener;
  std::mutex mutex;
  ActivateHandler handler;

  std::string PathFor(const char* suffix) const {
    std::string folder = RuntimeFolder();
    if (folder.empty()) return {};
    return folder + "/" + name + suffix;
  }

  // A failure here costs only the listening: the process keeps the lock and IsFirstInstance still
  // returns true, but later processes get no answer.
  void StartListening() {
    std::string path = PathFor(".sock");
    sockaddr_un address;
    if (!MakeAddress(path, &address)) {
      WriteDebugOutput("single instance: no usable socket path, not listening\n");
      return;
    }
    listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0) return;
    // We hold the lock, so a socket file left there belongs to a dead instance.
    ::unlink(path.c_str());
    if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 4) != 0 || ::pipe2(wake_pipe, O_CLOEXEC) != 0) {
      CloseFd(listen_fd);
      return;
    }
    listener = std::thread([this] { Listen(); });
  }

  void Listen() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int client = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string request = ReadLine(client, 1000, 64);
      // The match is exact, line end included; a client that sent something else is closed without
      // an answer.
      if (request == kActivate) {
        ActivateHandler current;
        {
          std::lock_guard<std::mutex> lock(mutex);
          // Copied under the lock but called outside it, so a handler that calls
          // SetActivateHandler does not deadlock.
          current = handler;
        }
        if (current) current();
        // Sent after the handler returns, so the asker's one-second wait covers the handler's run
        // too. The size minus one leaves out the literal's NUL: three bytes go out for "ok\n".
        SendAll(client, std::string_view(kAnswer, sizeof kAnswer - 1));
      }
      ::close(client);
    }
  }

  // The thread is woken and joined before the descriptors it polls are closed; otherwise it could
  // poll a number already reused for another file. A second call does nothing, since the thread is
  // no longer joinable and the descriptors are -1.
  void StopListening() {
    if (listener.joinable()) {
      char byte = 0;
      while (::write(wake_pipe[1], &byte, 1) < 0 && errno == EINTR) {
      }
      listener.join();
    }
    // Only a process that listened removes the socket file, so a later instance that never got the
    // lock leaves the first one's socket alone.
    if (listen_fd >= 0) {
      ::unlink(PathFor(".sock").c_str());
      CloseFd(listen_fd);
    }
    CloseFd(wake_pipe[0]);
    CloseFd(wake_pipe[1]);
  }
};

SingleInstance::SingleInstance(std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
}

SingleInstance::~SingleInstance() {
  // Comes before the lock is released: a successor could otherwise take the lock and bind its own
  // socket, which this call would then unlink.
  impl_->StopListening();
  // Closing the descriptor releases the lock; the file stays for the next run.
  CloseFd(impl_->lock_fd);
}

std::string SingleInstance::RuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;
  // No runtime folder: a private one of ours, accepted only when it is a real
  // folder owned by this user that nobody else can enter.
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  std::string folder = base + "/pelora-" + std::to_string(::getuid());
  // An existing folder is accepted here because the checks below decide whether it may be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat info;
  // lstat does not follow a link, so a link to a folder fails S_ISDIR. The mask 077 picks the
  // group and other bits: mode 0750 leaves 050 and is refused, 0700 leaves 0.
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
      (info.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

bool SingleInstance::IsFirstInstance() {
  // A repeated call must not reach flock again: a lock belongs to the open file, so a second open
  // in this same process would be refused by our own lock.
  if (impl_->lock_fd >= 0) return true;
  std::string path = impl_->PathFor(".lock");
  // With no folder to hold a lock, the program runs as if it were first.
  if (path.empty()) return true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // A lock file we may not open belongs to a more privileged instance.
    return errno != EACCES && errno != EPERM;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Kept because close may overwrite errno.
    int error = errno;
    ::close(fd);
    // Only EWOULDBLOCK shows that another process holds the lock; after other errors the program
    // goes on as first, without a lock or a listener.
    return error != EWOULDBLOCK;
  }
  impl_->lock_fd = fd;
  impl_->StartListening();
  return true;
}

bool SingleInstance::AskFirstToComeForward() {
  sockaddr_un address;
  if (!MakeAddress(impl_->PathFor(".sock"), &address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      SendAll(fd, std::string_view(kActivate, sizeof kActivate - 1)) == 0) {
    answered = ReadLine(fd, 1000, 16) == kAnswer;
  }
  ::close(fd);
  return answered;
}

// The lock stays held, so this process still counts as first although it no longer answers.
void SingleInstance::StopListening() {
  impl_->StopListening();
}

void SingleInstance::SetWindowIdentity(const std::string&, const std::string&) {
  // The first instance answers on its socket; no window is looked up.
}

void SingleInstance::SetActivateHandler(ActivateHandler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

}  // namespace platform
