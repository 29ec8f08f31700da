#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A small HTTP/1.1 server on a free loopback port, plain or TLS (the test
// certificate), that answers exactly as a test tells it: for what nginx will
// not do on demand. One thread per connection; keep-alive is honoured.
class ProgrammableServer {
 public:
  struct Request {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;
    // First header of that name, ASCII case-insensitive; empty when absent.
    std::string Header(const std::string& name) const;
  };

  struct Reply {
    int status = 200;
    std::string reason{};  // empty: the usual phrase for status
    // Header lines sent exactly as given, each followed by line_end.
    std::vector<std::string> header_lines{};
    std::string line_end = "\r\n";
    std::string body{};
    bool add_content_length = true;  // adds "Content-Length: body.size()" unless a line has
                                     // Content-Length or Transfer-Encoding
    int delay_ms = 0;                // wait before sending anything (Stop cuts it short)
    // Close the connection after this many body bytes (a clean close: TLS close_notify, then
    // FIN; libcurl reports CURLE_PARTIAL_FILE when a length was announced).
    int64_t close_after = -1;
    // After this many body bytes, send nothing more and hold the connection until Stop.
    int stall_after = -1;
    uint64_t rate = 0;   // body bytes per second, 0 = as fast as possible
    bool close = false;  // close after this reply; adds "Connection: close" unless a line names
                         // Connection. Without a length or chunking the reply always closes.
    // How a connection this reply ends is ended: with kNoCloseNotify the TLS layer is dropped
    // without close_notify (a crashed server, or a cut an attacker made); with kReset a TCP
    // reset, and nothing of the reply is sent (a server restarting, a connection limit).
    enum class Ending { kClean, kNoCloseNotify, kReset };
    Ending ending = Ending::kClean;
    // When not empty, sent verbatim instead of everything above except delay_ms and close
    // (the connection stays open for the next request unless close is set).
    std::string raw{};
  };

  using Handler = std::function<Reply(const Request&)>;

  // kOn: TestPki's server certificate (127.0.0.1, ::1, localhost; trusted via ca_file).
  // kWrongHost: a trusted certificate for "wrong.pelora.test" only. kUntrusted: a certificate
  // for 127.0.0.1/localhost from a CA nobody trusts (TestPki::untrusted_ca_file).
  enum class Tls { kOff, kOn, kWrongHost, kUntrusted };

  ProgrammableServer(Tls tls, Handler handler);
  ~ProgrammableServer();
  ProgrammableServer(const ProgrammableServer&) = delete;
  ProgrammableServer& operator=(const ProgrammableServer&) = delete;

  // Listens on a free 127.0.0.1 port; false (with a GoogleTest failure) otherwise.
  bool Start();
  void Stop();  // closes every connection and joins every thread; the destructor calls it

  // Accept connections but never read, write or finish a TLS handshake: over TLS a client's
  // connect time-out fires; over plain HTTP it connects and then waits. Silent connections
  // count in ConnectionCount and stay open until Stop, also after SetSilent(false).
  void SetSilent(bool silent);
  // Takes effect for requests that arrive afterwards; the handler runs on connection threads,
  // possibly several at once.
  void SetHandler(Handler handler);
  // Like a server with a connection limit: while `limit` replies are being sent, a new
  // request gets `busy` instead of the handler's reply. 0 turns the limit off.
  void SetBusyLimit(int limit, Reply busy);

  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;  // scheme://127.0.0.1:port + path
  int ConnectionCount() const;                     // TCP connections accepted so far
  std::vector<Request> Requests() const;           // every request so far, in arrival order

  // A reply serving `data` as a file: a Range of the form bytes=a-b, bytes=a- or bytes=-n
  // gives 206 with Content-Range, one starting at or past the end 416 with
  // "Content-Range: bytes */total", unless honour_range is false (then 200 and the whole
  // body). Adds Accept-Ranges: bytes when honouring ranges. Other Range forms are ignored.
  static Reply FileReply(const std::string& data, const Request& request, bool honour_range = true);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace test_support
