#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/loopback_socket.h"

namespace test_support {

SocketHandle ListenLoopback(uint16_t* port, std::string* error) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname reads it
  // back. The chain stops at the first failure, and the text is taken before close can change
  // errno.
  if (fd < 0 || ::bind(fd, sa, sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, sa, &len) != 0) {
    *error = SocketErrorText();
    if (fd >= 0) ::close(fd);
    return kNoSocket;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

SocketHandle ConnectLoopbackSocket(uint16_t port, int timeout_s) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  // Set before connect, because on Linux the send timeout bounds the connect too.
  timeval tv{timeout_s, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  return fd;
}

bool WaitReadable(SocketHandle socket, int timeout_ms) {
  pollfd fds[1] = {{static_cast<int>(socket), POLLIN, 0}};
  return ::poll(fds, 1, timeout_ms) > 0 && fds[0].revents != 0;
}

SocketHandle AcceptConnection(SocketHandle listener) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

long ReceiveSome(SocketHandle socket, char* buf, size_t size) {
  // A signal that arrives before any data is no failure, so the call is repeated; a receive
  // timeout is returned as negative.
  ssize_t n;
  do {
    n = ::recv(static_cast<int>(socket), buf, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  ssize_t n;
  do {
    n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

void ShutdownSocket(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void CloseSocket(SocketHandle socket) {
  ::close(static_cast<int>(socket));
}

void ResetOnClose(SocketHandle socket) {
  // Lingering for zero seconds makes close drop unsent data and send RST.
  const linger now{1, 0};
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

void IgnoreBrokenPipeOnThisThread() {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
}

std::string SocketErrorText() {
  return std::strerror(errno);
}

}  // namespace test_support
