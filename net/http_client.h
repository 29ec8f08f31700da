#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "net/curl_handles.h"
#include "net/request_datagram.h"
#include "net/response_datagram.h"

namespace Http {

// Request results: 0 and the negative codes are the client's own; positive
// values are libcurl's code for the last attempt (28 time-out, 23 write error...).
inline constexpr int kOk = 0;         // completed; the response's status says how
inline constexpr int kNoHandle = -1;  // the client has no libcurl handle; nothing sent
inline constexpr int kAborted = -2;   // the last attempt failed after Client::Abort

// What a request result means in words: libcurl's text and code for its
// codes ("Could not connect to server (libcurl 7)"), the client's own otherwise.
std::string ResultText(int result);

// Runs on the client's worker thread; the response ends when it returns.
using ResponseCallback = std::function<void(int result, const ResponseDatagram& response)>;

// Redirects a request may follow before it fails with CURLE_TOO_MANY_REDIRECTS.
inline constexpr long kMaxRedirects = 10;

// Sends one request at a time on a worker thread over one libcurl easy
// handle and hands the outcome to a callback. Abort, Wait, SendAsync and the
// destructor belong to the owner's thread; Perform and the callbacks run on the worker.
// Only http and https are spoken; a request that starts on https never follows
// a redirect to plain http (it fails with CURLE_UNSUPPORTED_PROTOCOL instead).
class Client {
 public:
  // No limit on the response body beyond what its 32-bit size can count.
  static constexpr uint32_t kUnlimitedBody = UINT32_MAX;
  // The default low-speed rule: the engine's.
  static constexpr long kLowSpeedBytes = 1024;
  static constexpr long kLowSpeedSeconds = 30;

  Client();
  ~Client();  // aborts, then waits until the request in flight (callback included) ends
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts `request` on a worker thread. False, with the callback dropped
  // uncalled, when `request` is null or the previous request still runs.
  bool SendAsync(bool followRedirects, int connectTimeoutMs, int retries,
                 std::shared_ptr<RequestDatagram> request, ResponseCallback callback);

  // Runs one request on the calling thread: a time-out (28) is retried at
  // once up to `retries` times while the total time limit leaves time, any
  // other failure ends it. The response is not cleared between attempts.
  // Only the SendAsync worker calls this.
  int Perform(std::shared_ptr<RequestDatagram> request, ResponseDatagram* response,
              bool followRedirects, int connectTimeoutMs, int retries);

  // Marks the client aborted and ends a running attempt, and every one
  // after it, within milliseconds; the request then reports kAborted.
  void Abort();

  // True when no request is in flight or it has finished within timeoutMs;
  // a negative timeoutMs waits without bound in practice, 0 only polls.
  bool Wait(int timeoutMs);

  // The User-Agent header of the following requests; empty (the default) sends none.
  void SetUserAgent(std::string userAgent);
  // A response body above `bytes` ends the request with libcurl's write error
  // (23); what arrived up to the limit stays in the response.
  void SetMaxBodySize(uint32_t bytes);
  // An attempt slower than `bytesPerSecond` for `seconds` in a row ends with
  // a time-out (28), as the engine's transfers do; 0 for either turns the
  // rule off. Default: 1024 bytes per second over 30 seconds.
  void SetLowSpeedLimit(long bytesPerSecond, long seconds);
  // The longest a request may take, every attempt included; past it the
  // request ends with a time-out (28). 0 (the default): no limit.
  void SetTotalTimeout(int timeoutMs);
  // Whether the following requests may take the system's proxy setting when no
  // proxy variable is set (off: libcurl's environment convention alone).
  void SetSystemProxy(bool use);

  // libcurl's write and header functions; `userp` is the ResponseDatagram.
  // The body's capacity at least doubles when it grows, and grows by at least
  // 1024 bytes or twice the chunk, so a large body is copied only a few times. A
  // header line is split at its first ": " and loses its last two characters
  // (CR LF); lines without ": " (status line, blank line) are skipped.
  static size_t WriteBodyCallback(char* data, size_t size, size_t count, void* userp);
  static size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* userp);

 private:
  // The write target of a transfer with a body limit.
  struct BodySink {
    ResponseDatagram* response;
    uint32_t maxBytes;
  };
  static size_t WriteLimitedBody(char* data, size_t size, size_t count, void* userp);

  // One transfer through `multi`, whose poll Abort can wake from its thread,
  // so the easy handle itself is only ever touched by the worker.
  CURLcode RunAttempt(CURL* easy);
  void RunTask(const std::shared_ptr<RequestDatagram>& request, bool followRedirects,
               int connectTimeoutMs, int retries, const ResponseCallback& callback);

  MultiHandle multi;  // lives from construction to destruction, outliving `handle`
  Easy handle;        // null when libcurl could not make one
  std::future<void> pending;
  std::atomic<bool> aborted{false};

  // Set on the owner's thread, read by the worker when a request starts.
  std::mutex settingsMutex;
  std::string userAgent;
  uint32_t maxBodySize = kUnlimitedBody;
  long lowSpeedBytes = kLowSpeedBytes;
  long lowSpeedSeconds = kLowSpeedSeconds;
  int totalTimeoutMs = 0;
  bool systemProxy = false;
};

}  // namespace Http
