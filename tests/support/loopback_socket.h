#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace test_support {

// The few socket calls the in-process test servers make, the same on every
// platform: a descriptor on POSIX, a Winsock SOCKET on Windows.
using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A socket listening on 127.0.0.1 at a port the system picked, or kNoSocket
// with the reason in `error`.
SocketHandle ListenLoopback(uint16_t* port, std::string* error);
// A socket connected to 127.0.0.1:port whose reads and writes give up after
// `timeout_s` seconds, or kNoSocket.
SocketHandle ConnectLoopbackSocket(uint16_t port, int timeout_s);
// Whether `socket` has something to read (a connection to accept) within
// `timeout_ms`; false on time-out and on error.
bool WaitReadable(SocketHandle socket, int timeout_ms);
// The next connection, with Nagle off, or kNoSocket.
SocketHandle AcceptConnection(SocketHandle listener);
// Bytes received, 0 at the end of the stream, negative on error.
long ReceiveSome(SocketHandle socket, char* buf, size_t size);
// Bytes sent, negative on error; a closed peer is an error, never a signal.
long SendSome(SocketHandle socket, const char* data, size_t size);
// Unblocks every read and write on `socket`; it stays open.
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);
// Makes the coming close of `socket` a TCP reset rather than an orderly end.
void ResetOnClose(SocketHandle socket);
// Makes writes to a closed peer on this thread fail instead of raising SIGPIPE
// (OpenSSL's writes too, which go through plain send()); nothing to do on Windows.
void IgnoreBrokenPipeOnThisThread();
// The last socket error, in words.
std::string SocketErrorText();

}  // namespace test_support
