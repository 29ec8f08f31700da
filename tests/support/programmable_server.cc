/*
 * Serves HTTP/1.x from inside the test process, with replies that a test's handler chooses and
 * that can be slow, cut short, stalled or reset. AcceptLoop runs on its own thread and gives each
 * connection that is not silent a thread in Serve, which alternates ReadRequest and SendReply over
 * a Channel until one returns false. Threads share the state in Impl under mu, and cv ends their
 * waits when Stop is called. Handlers run without the lock, so several connections can be in the
 * handler at once.
 */
#include "tests/support/programmable_server.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <thread>

#include "tests/support/loopback_socket.h"
#include "tests/support/test_pki.h"

namespace test_support {
namespace {

// Bounds what is buffered while looking for the end of a head or chunk line. It is tested before a
// read, so the buffer can exceed it by one read.
constexpr size_t kMaxHead = 1 << 20;
constexpr size_t kChunk = 16 * 1024;

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // The sizes must match first, or std::equal would run past the end of b. The casts matter
  // because tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// The name part of a header line as a test wrote it ("Name:value" or "Name: value").
std::string LineName(const std::string& line) {
  size_t colon = line.find(':');
  return colon == std::string::npos ? std::string() : Trim(line.substr(0, colon));
}

// Unlisted codes still get a phrase, so 418 goes out as "418 Status".
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

// One accepted connection's byte stream, plain or TLS.
class Channel {
 public:
  // Owns neither argument: Serve frees the SSL object and closes the socket. A null ssl means a
  // plain connection.
  Channel(SocketHandle fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Bytes read, or <= 0 at end of stream or on error.
  long Read(char* buf, size_t size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buf, static_cast<int>(size));
    return ReceiveSome(fd_, buf, size);
  }

  // Loops because one call may take only part of the data. On false, some of it may already have
  // been sent.
  bool Write(const char* data, size_t size) {
    while (size > 0) {
      long n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data, static_cast<int>(std::min<size_t>(size, 1 << 30)));
      } else {
        n = SendSome(fd_, data, size);
      }
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Write(const std::string& s) { return Write(s.data(), s.size()); }

 private:
  SocketHandle fd_;
  SSL* ssl_;
};

}  // namespace

std::string ProgrammableServer::Request::Header(const std::string& name) const {
  // Names match without regard to case and the first of several duplicates wins. A missing header
  // and an empty one both give an empty string.
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return {};
}

struct ProgrammableServer::Impl {
  struct Conn {
    SocketHandle fd = kNoSocket;  // kNoSocket once the serving thread has closed it
    std::thread thread;
    // Set under mu as the serving thread's last act, telling AcceptLoop that joining it will not
    // block for long.
    bool done = false;
  };

  Tls tls;
  SSL_CTX* ctx = nullptr;
  SocketHandle listen_fd = kNoSocket;
  std::thread acceptor;
  // Atomic because SetSilent writes it without taking mu.
  std::atomic<bool> silent{false};

  // Must not be held while Stop joins serving threads, since each of them needs it to close its
  // socket and finish.
  mutable std::mutex mu;
  std::condition_variable cv;  // wakes delays, rate pauses and stalls on Stop
  bool started = false;
  bool stopping = false;
  Handler handler;
  int busy_limit = 0;  // see SetBusyLimit
  Reply busy_reply;
  int sending = 0;  // replies of the handler being sent now
  int connections = 0;
  std::vector<Request> requests;
  std::list<Conn> conns;  // a list: serving threads keep pointers to their entries

  bool MakeContext();
  void AcceptLoop();
  void Serve(Conn* conn, SocketHandle fd);
  bool ReadRequest(Channel& ch, std::string& buf, Request* req);
  bool SendReply(Channel& ch, const Request& req, const Reply& reply);
  // Waits until the deadline or Stop; false when stopping.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  void WaitForStop() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return stopping; });
  }
  bool Stopping() {
    std::lock_guard lock(mu);
    return stopping;
  }
};

ProgrammableServer::ProgrammableServer(Tls tls, Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  impl_->handler = std::move(handler);
}

ProgrammableServer::~ProgrammableServer() {
  Stop();
}

bool ProgrammableServer::Impl::MakeContext() {
  // Leaves ctx null, which is how Serve knows to skip the handshake.
  if (tls == Tls::kOff) return true;
  const TestPki& pki = TestPki::Get();
  const std::string* cert = &pki.server_cert;
  const std::string* key = &pki.server_key;
  // The faulty variants still pair a certificate with its own key, so loading works here and it is
  // the client's verification that should fail.
  if (tls == Tls::kWrongHost) {
    cert = &pki.wrong_host_cert;
    key = &pki.wrong_host_key;
  } else if (tls == Tls::kUntrusted) {
    cert = &pki.untrusted_cert;
    key = &pki.untrusted_key;
  }
  ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) return false;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  return SSL_CTX_use_certificate_chain_file(ctx, cert->c_str()) == 1 &&
         SSL_CTX_use_PrivateKey_file(ctx, key->c_str(), SSL_FILETYPE_PEM) == 1 &&
         SSL_CTX_check_private_key(ctx) == 1;
}

bool ProgrammableServer::Start() {
  Impl& d = *impl_;
  if (d.started) return true;
  if (!d.MakeContext()) {
    ADD_FAILURE() << "programmable server: cannot load the test certificate";
    return false;
  }
  std::string error;
  d.listen_fd = ListenLoopback(&port_, &error);
  if (d.listen_fd == kNoSocket) {
    ADD_FAILURE() << "programmable server: cannot listen on loopback: " << error;
    return false;
  }
  d.started = true;
  // The thread refers to Impl directly; this holds because the destructor calls Stop, which joins
  // the thread before Impl is freed.
  d.acceptor = std::thread([&d] { d.AcceptLoop(); });
  return true;
}

void ProgrammableServer::Stop() {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.mu);
    if (d.stopping) return;
    // Changed under the lock so that a waiter cannot miss it between testing the flag and going to
    // sleep. Nothing clears it again, so a stop is final.
    d.stopping = true;
  }
  d.cv.notify_all();
  // Joined first: once the acceptor is gone, no connection can be added to the list walked below.
  if (d.acceptor.joinable()) d.acceptor.join();
  {
    // Unblocks every read, write and handshake; the fds stay open until their threads end.
    std::lock_guard lock(d.mu);
    // Serving threads close their sockets and clear fd under this same lock, so a descriptor
    // number already reused elsewhere is not shut down.
    for (auto& conn : d.conns) {
      if (conn.fd != kNoSocket) ShutdownSocket(conn.fd);
    }
  }
  // Runs without the lock, which the threads need to finish. After the join, fd can be read
  // without it.
  for (auto& conn : d.conns) {
    if (conn.thread.joinable()) conn.thread.join();
    // Silent connections have no thread to close them.
    if (conn.fd != kNoSocket) CloseSocket(conn.fd);
  }
  d.conns.clear();
  if (d.listen_fd != kNoSocket) CloseSocket(d.listen_fd);
  d.listen_fd = kNoSocket;
  // Comes after all joins, when no serving thread can still use the context. Null, as for plain
  // HTTP, is accepted.
  SSL_CTX_free(d.ctx);
  d.ctx = nullptr;
}

void ProgrammableServer::Impl::AcceptLoop() {
  // Polls in short steps so that Stop is seen within a tenth of a second.
  while (!Stopping()) {
    if (!WaitReadable(listen_fd, 100)) continue;
    SocketHandle fd = AcceptConnection(listen_fd);
    if (fd == kNoSocket) continue;

    // Declared before the lock, so the emptied entries are destroyed after it is released.
    std::list<Conn> finished;
    std::lock_guard lock(mu);
    ++connections;
    for (auto it = conns.begin(); it != conns.end();) {
      // Taken before the splice, which moves the node to the other list; stepping from it
      // afterwards would walk the wrong list.
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), conns, it);
      it = next;
    }
    // The lock is held until conn.thread is assigned, so Serve cannot mark the entry done before
    // there is a thread to join.
    Conn& conn = conns.emplace_back();
    conn.fd = fd;
    // A silent connection is accepted but neither read nor answered, and stays open until Stop.
    // Turning silence off later does not revive it.
    if (!silent.load()) conn.thread = std::thread([this, &conn, fd] { Serve(&conn, fd); });
    // Done threads only have to return; joining them under the lock is brief.
    for (auto& f : finished) f.thread.join();
  }
}

void ProgrammableServer::Impl::Serve(Conn* conn, SocketHandle fd) {
  // OpenSSL writes with plain send(): a closed peer must not kill the test process.
  IgnoreBrokenPipeOnThisThread();
  SSL* ssl = nullptr;
  bool healthy = true;
  if (ctx != nullptr) {
    ssl = SSL_new(ctx);
    // OpenSSL takes a Winsock SOCKET as an int too.
    healthy = ssl != nullptr && SSL_set_fd(ssl, static_cast<int>(fd)) == 1 && SSL_accept(ssl) == 1;
  }
  Reply::Ending ending = Reply::Ending::kClean;
  if (healthy) {
    Channel ch(fd, ssl);
    // Lives across requests: bytes read beyond one request, as with pipelining, are the start of
    // the next.
    std::string buf;
    Request req;
    while (ReadRequest(ch, buf, &req)) {
      Handler h;
      bool busy = false;
      Reply reply;
      {
        std::lock_guard lock(mu);
        requests.push_back(req);
        // Copied so the call can happen outside the lock; a slow handler then holds up no other
        // connection, and SetHandler may be called meanwhile.
        h = handler;
        // With a limit of 2 and two handler replies under way, a third request gets busy_reply.
        // Busy replies are not counted themselves, and a limit of 0 turns the check off.
        busy = busy_limit > 0 && sending >= busy_limit;
        if (busy) {
          reply = busy_reply;
        } else {
          // Counted before the handler runs, so time spent in the handler occupies a slot as well.
          ++sending;
        }
      }
      if (!busy) reply = h ? h(req) : Reply{.status = 404};
      ending = reply.ending;
      // For kReset nothing of the reply is written; the loop ends and the socket is closed with a
      // reset.
      const bool sent = ending != Reply::Ending::kReset && SendReply(ch, req, reply);
      if (!busy) {
        std::lock_guard lock(mu);
        // Done before the break below, or a failed send would keep its slot for good.
        --sending;
      }
      if (!sent) break;
    }
    // A clean end: close_notify over TLS, then FIN.
    if (ssl != nullptr && !Stopping() && ending == Reply::Ending::kClean) SSL_shutdown(ssl);
  }
  if (ending == Reply::Ending::kReset) ResetOnClose(fd);
  // SSL_set_fd does not hand over the descriptor, so it is still open here and is closed
  // separately below.
  SSL_free(ssl);
  ERR_clear_error();
  // Closing and marking happen under one lock, so Stop sees either an open socket or kNoSocket.
  std::lock_guard lock(mu);
  CloseSocket(fd);
  conn->fd = kNoSocket;
  conn->done = true;
}

bool ProgrammableServer::Impl::ReadRequest(Channel& ch, std::string& buf, Request* req) {
  size_t head_end, body_start;
  for (;;) {
    size_t crlf = buf.find("\r\n\r\n");
    size_t lf = buf.find("\n\n");
    // Takes whichever blank line comes first, CRLF or bare LF. For "GET / HTTP/1.1" followed by
    // two CRLFs, the head ends at 14 and the body starts at 18.
    if (crlf != std::string::npos && (lf == std::string::npos || crlf < lf)) {
      head_end = crlf;
      body_start = crlf + 4;
      break;
    }
    if (lf != std::string::npos) {
      head_end = lf;
      body_start = lf + 2;
      break;
    }
    if (buf.size() > kMaxHead) return false;
    char tmp[kChunk];
    long n = ch.Read(tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }

  *req = Request();
  std::string head = buf.substr(0, head_end);
  size_t pos = 0;
  bool first = true;
  // The last line has no newline left in head, so it runs to head.size(); pos then becomes size +
  // 1 and ends the loop.
  while (pos <= head.size()) {
    size_t eol = head.find('\n', pos);
    if (eol == std::string::npos) eol = head.size();
    std::string line = head.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      size_t s1 = line.find(' ');
      // Without a first space, the search starts at npos and fails too; adding 1 would wrap to 0.
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4.
      size_t s2 = line.find(' ', s1 == std::string::npos ? s1 : s1 + 1);
      if (s1 == std::string::npos || s2 == std::string::npos) return false;
      req->method = line.substr(0, s1);
      req->target = line.substr(s1 + 1, s2 - s1 - 1);
      req->version = line.substr(s2 + 1);
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    req->headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
  }

  buf.erase(0, body_start);
  // Adds one read to the buffer. False means the peer ended or failed, so a request cut off in its
  // body never reaches the handler.
  auto more = [&ch, &buf] {
    char tmp[kChunk];
    long n = ch.Read(tmp, sizeof tmp);
    if (n > 0) buf.append(tmp, static_cast<size_t>(n));
    return n > 0;
  };
  // libcurl asks before sending a larger body and would otherwise wait a second.
  if (EqualsNoCase(req->Header("Expect"), "100-continue") &&
      !ch.Write("HTTP/1.1 100 Continue\r\n\r\n")) {
    return false;
  }
  // Tested before Content-Length, so chunked framing wins when both are present.
  if (EqualsNoCase(req->Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      size_t eol;
      while ((eol = buf.find("\r\n")) == std::string::npos) {
        if (buf.size() > kMaxHead || !more()) return false;
      }
      // Parsing stops at the first character that is not a hex digit, so an extension is ignored:
      // "1a;x=1" means 26 bytes.
      const size_t size = std::strtoull(buf.c_str(), nullptr, 16);
      buf.erase(0, eol + 2);
      if (size == 0) break;
      // The 2 extra bytes are the CRLF after the data, which must have arrived before both are
      // erased.
      while (buf.size() < size + 2) {
        if (!more()) return false;
      }
      req->body.append(buf, 0, size);
      buf.erase(0, size + 2);
    }
    // Trailer lines, up to the empty line that ends the request.
    for (;;) {
      size_t eol;
      while ((eol = buf.find("\r\n")) == std::string::npos) {
        if (buf.size() > kMaxHead || !more()) return false;
      }
      buf.erase(0, eol + 2);
      // An empty line is a CRLF at position 0; without trailers, it is found right after the
      // zero-size chunk line.
      if (eol == 0) return true;
    }
  }
  const std::string cl = req->Header("Content-Length");
  const size_t length = cl.empty() ? 0 : std::strtoull(cl.c_str(), nullptr, 10);
  while (buf.size() < length) {
    if (!more()) return false;
  }
  req->body = buf.substr(0, length);
  // Removes just this body and keeps what follows for the next call.
  buf.erase(0, length);
  return true;
}

bool ProgrammableServer::Impl::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu);
  cv.wait_until(lock, deadline, [this] { return stopping; });
  return !stopping;
}

bool ProgrammableServer::Impl::SendReply(Channel& ch, const Request& req, const Reply& reply) {
  using Clock = std::chrono::steady_clock;
  if (reply.delay_ms > 0 && !WaitUntil(Clock::now() + std::chrono::milliseconds(reply.delay_ms))) {
    return false;
  }
  // Raw bytes go out exactly as given, with no added headers and no regard for HEAD. The
  // connection stays usable unless close is set.
  if (!reply.raw.empty()) return ch.Write(reply.raw) && !reply.close;

  // The test's own header lines are scanned first, so the automatic ones are left out where they
  // would duplicate them.
  bool has_length = false, chunked = false, has_connection = false;
  for (const auto& line : reply.header_lines) {
    std::string name = LineName(line);
    has_length = has_length || EqualsNoCase(name, "Content-Length");
    chunked = chunked || EqualsNoCase(name, "Transfer-Encoding");
    has_connection = has_connection || EqualsNoCase(name, "Connection");
  }
  const std::string& eol = reply.line_end;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? ReasonPhrase(reply.status) : reply.reason) + eol;
  for (const auto& line : reply.header_lines) head += line + eol;
  // The length is that of the whole body even if it is cut short below, which lets the client
  // notice the missing bytes. HEAD gets it too.
  if (reply.add_content_length && !has_length && !chunked) {
    head += "Content-Length: " + std::to_string(reply.body.size()) + eol;
    has_length = true;
  }
  if (reply.close && !has_connection) head += "Connection: close" + eol;
  head += eol;
  if (!ch.Write(head)) return false;

  if (req.method != "HEAD") {
    // The smallest bound wins: a body of 1000 with close_after 300 and stall_after 500 stops at
    // 300 and closes. Negative values switch a bound off; 0 stops right after the head.
    uint64_t limit = reply.body.size();
    if (reply.close_after >= 0)
      limit = std::min<uint64_t>(limit, static_cast<uint64_t>(reply.close_after));
    if (reply.stall_after >= 0)
      limit = std::min<uint64_t>(limit, static_cast<uint64_t>(reply.stall_after));
    // With a rate, send about 20 pieces a second, each at its due time.
    const size_t piece = reply.rate > 0 ? std::clamp<size_t>(reply.rate / 20, 1, kChunk) : kChunk;
    const auto start = Clock::now();
    uint64_t sent = 0;
    while (sent < limit) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(piece, limit - sent));
      if (!ch.Write(reply.body.data() + sent, n)) return false;
      sent += n;
      if (reply.rate > 0 && sent < limit) {
        // At a rate of 1000, pieces are 50 bytes and the first pause ends 50 ms after start.
        // Counting from start, not from the last piece, keeps time spent writing from adding up.
        auto due = start + std::chrono::microseconds(sent * 1000000 / reply.rate);
        if (!WaitUntil(due)) return false;
      }
    }
    // Tested before close_after, so a stall wins when both are equal. A value beyond the body's
    // size is never reached, and the reply then ends normally.
    if (reply.stall_after >= 0 && sent == static_cast<uint64_t>(reply.stall_after)) {
      WaitForStop();
      return false;
    }
    if (reply.close_after >= 0 && sent == static_cast<uint64_t>(reply.close_after)) return false;
  }

  const std::string connection = req.Header("Connection");
  // HTTP/1.1 connections persist unless the client says close; for other versions the client must
  // ask for keep-alive.
  bool keep = req.version == "HTTP/1.1" ? !EqualsNoCase(connection, "close")
                                        : EqualsNoCase(connection, "keep-alive");
  // Without a length or chunking, only the close can end the body.
  return keep && !reply.close && (has_length || chunked);
}

// Takes effect for connections accepted from now on; those already being served carry on.
void ProgrammableServer::SetSilent(bool silent) {
  impl_->silent = silent;
}

void ProgrammableServer::SetBusyLimit(int limit, Reply busy) {
  std::lock_guard lock(impl_->mu);
  impl_->busy_limit = limit;
  impl_->busy_reply = std::move(busy);
}

// A request already taken up keeps its copy of the old handler; the next one sees the new.
void ProgrammableServer::SetHandler(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

std::string ProgrammableServer::Url(const std::string& path) const {
  return std::string(impl_->tls == Tls::kOff ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(port_) + path;
}

int ProgrammableServer::ConnectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

// Returns a copy, since serving threads may still be appending. Requests are recorded before they
// are answered, including those given the busy reply.
std::vector<ProgrammableServer::Request> ProgrammableServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

ProgrammableServer::Reply ProgrammableServer::FileReply(const std::string& data,
                                                        const Request& request, bool honour_range) {
  Reply reply;
  reply.body = data;
  if (!honour_range) return reply;
  reply.header_lines.push_back("Accept-Ranges: bytes");
  const std::string range = request.Header("Range");
  const std::string prefix = "bytes=";
  if (range.compare(0, prefix.size(), prefix) != 0 || range.find(',') != std::string::npos) {
    return reply;  // absent, multiple or another unit: the whole file, as servers do
  }
  const std::string spec = range.substr(prefix.size());
  size_t dash = spec.find('-');
  // Stricter than strtoull, which would accept leading blanks or a sign; malformed numbers thus
  // lead to the whole file.
  auto digits = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (dash == std::string::npos) return reply;
  const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  const uint64_t total = data.size();
  uint64_t first, last;
  if (a.empty()) {  // bytes=-n: the last n bytes
    if (!digits(b)) return reply;
    uint64_t n = std::strtoull(b.c_str(), nullptr, 10);
    // Setting first to total leads to the 416 below. Otherwise, for 1000 bytes, n = 200 gives 800
    // to 999, and n = 5000 is cut to the whole file.
    if (n == 0 || total == 0)
      first = total;
    else
      first = total - std::min(n, total);
    last = total == 0 ? 0 : total - 1;
  } else {
    if (!digits(a) || (!b.empty() && !digits(b))) return reply;
    first = std::strtoull(a.c_str(), nullptr, 10);
    // For an empty file total - 1 wraps around, but first >= total then answers with 416 before
    // last is used.
    last = b.empty() ? total - 1 : std::strtoull(b.c_str(), nullptr, 10);
    if (!b.empty() && last < first) return reply;  // invalid: ignored
    // An end beyond the file is shortened: 900-5000 of 1000 bytes becomes 900-999.
    if (total > 0) last = std::min(last, total - 1);
  }
  if (first >= total) {
    reply.status = 416;
    reply.header_lines.push_back("Content-Range: bytes */" + std::to_string(total));
    reply.body.clear();
    return reply;
  }
  reply.status = 206;
  reply.header_lines.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                               std::to_string(last) + "/" + std::to_string(total));
  // Both ends are inclusive, hence the + 1: 100-199 yields 100 bytes.
  reply.body = data.substr(first, last - first + 1);
  return reply;
}

}  // namespace test_support
