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
    std::string reason;  // empty: the usual phrase for status
    // Header lines sent exactly as given, each followed by line_end.
    std::vector<std::string> header_lines;
    std::string line_end = "\r\n";
    std::string body;
    bool add_content_length = true;  // adds "Content-Length: body.size()" unless a line has one
    int delay_ms = 0;                // wait before sending anything
    int64_t close_after = -1;        // close the connection after this many body bytes
    int stall_after = -1;            // after this many body bytes, send nothing more until Stop
    uint64_t rate = 0;               // body bytes per second, 0 = as fast as possible
    bool close = false;              // close the connection after this reply
    std::string raw;                 // when not empty, sent instead of everything above
  };

  using Handler = std::function<Reply(const Request&)>;

  enum class Tls { kOff, kOn, kWrongHost, kUntrusted };

  ProgrammableServer(Tls tls, Handler handler);
  ~ProgrammableServer();
  ProgrammableServer(const ProgrammableServer&) = delete;
  ProgrammableServer& operator=(const ProgrammableServer&) = delete;

  bool Start();
  void Stop();  // closes every connection and joins every thread

  // Accept connections but never read, write or finish a TLS handshake.
  void SetSilent(bool silent);
  void SetHandler(Handler handler);

  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;  // scheme://127.0.0.1:port + path
  int ConnectionCount() const;
  std::vector<Request> Requests() const;  // every request so far, in arrival order

  // A reply serving `data` as a file: a Range of the form bytes=a-b or bytes=a-
  // gives 206 with Content-Range, unless honour_range is false (then 200 and
  // the whole body). Adds Accept-Ranges: bytes when honouring ranges.
  static Reply FileReply(const std::string& data, const Request& request,
                         bool honour_range = true);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace test_support
