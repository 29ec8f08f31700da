// winsock2.h before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>

#include <mutex>

#include "tests/support/loopback_socket.h"

namespace test_support {
namespace {

// Winsock needs one WSAStartup per process before any other call.
void EnsureWinsock() {
  // Threads that arrive during the first call wait in call_once until startup has finished.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// INVALID_SOCKET has all bits set, so as a signed SocketHandle it equals kNoSocket and survives
// the round trip.
SOCKET Raw(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

// Winsock lengths are int, and a size of 3 GiB would not fit one. Capping at 1 GiB only shortens a
// single transfer, which callers must expect anyway.
int Clamp(size_t size) {
  return static_cast<int>(size > (1u << 30) ? (1u << 30) : size);
}

}  // namespace

SocketHandle ListenLoopback(uint16_t* port, std::string* error) {
  EnsureWinsock();
  // WSASocketW is used for its flag, which keeps the handle from being inherited by child
  // processes.
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  auto* sa = reinterpret_cast<sockaddr*>(&addr);
  // Exclusive use: Windows would otherwise let another socket bind the same port.
  BOOL exclusive = TRUE;
  // The exclusive option only works if set before bind. As the address holds port 0, getsockname
  // is needed to learn the chosen port. The error text is read before closesocket, which may
  // replace the last error.
  if (s == INVALID_SOCKET ||
      ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0 ||
      ::bind(s, sa, sizeof addr) != 0 || ::listen(s, 128) != 0 || ::getsockname(s, sa, &len) != 0) {
    *error = SocketErrorText();
    if (s != INVALID_SOCKET) ::closesocket(s);
    return kNoSocket;
  }
  *port = ntohs(addr.sin_port);
  return static_cast<SocketHandle>(s);
}

SocketHandle ConnectLoopbackSocket(uint16_t port, int timeout_s) {
  EnsureWinsock();
  SOCKET s =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Winsock takes these timeouts as a DWORD in milliseconds, not as a timeval: 10 seconds becomes
  // 10000.
  const DWORD ms = static_cast<DWORD>(timeout_s) * 1000;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  return static_cast<SocketHandle>(s);
}

bool WaitReadable(SocketHandle socket, int timeout_ms) {
  WSAPOLLFD fds[1] = {{Raw(socket), POLLRDNORM, 0}};
  // Both a time-out (0) and SOCKET_ERROR (negative) fail the first test, so revents counts only
  // after a real event.
  return ::WSAPoll(fds, 1, timeout_ms) > 0 && fds[0].revents != 0;
}

SocketHandle AcceptConnection(SocketHandle listener) {
  SOCKET s = ::accept(Raw(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  BOOL one = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return static_cast<SocketHandle>(s);
}

long ReceiveSome(SocketHandle socket, char* buf, size_t size) {
  // No retry loop is needed here, since Windows has no POSIX signals to interrupt a blocking call.
  return ::recv(Raw(socket), buf, Clamp(size), 0);
}

long SendSome(SocketHandle socket, const char* data, size_t size) {
  // May send less than asked, so a caller with more data has to loop.
  return ::send(Raw(socket), data, Clamp(size), 0);
}

// shutdown alone does not wake a recv blocked on another thread under Wine;
// cancelling the socket's pending I/O does (the recv fails with
// ERROR_OPERATION_ABORTED), and the socket stays open.
void ShutdownSocket(SocketHandle socket) {
  ::shutdown(Raw(socket), SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(Raw(socket)), nullptr);
}

void ResetOnClose(SocketHandle socket) {
  // Lingering for zero seconds turns the later closesocket into a hard reset; it must be set while
  // the socket is still open.
  const linger now{1, 0};
  ::setsockopt(Raw(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
}

void CloseSocket(SocketHandle socket) {
  ::closesocket(Raw(socket));
}

// Windows has no SIGPIPE: a send to a closed peer just returns an error.
void IgnoreBrokenPipeOnThisThread() {}

std::string SocketErrorText() {
  // Winsock keeps its error per thread and outside errno, so this must run on the failing thread,
  // right after the failure.
  return "Winsock error " + std::to_string(::WSAGetLastError());
}

}  // namespace test_support
