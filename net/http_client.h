#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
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

// Runs on the client's worker thread; the response ends when it returns.
using ResponseCallback = std::function<void(int result, const ResponseDatagram& response)>;

// Sends one request at a time on a worker thread over one libcurl easy
// handle and hands the outcome to a callback. Abort, Wait, SendAsync and the
// destructor belong to the owner's thread; Perform and the callbacks run on the worker.
class Client {
 public:
  Client();
  virtual ~Client();  // aborts, then waits until the request in flight (callback included) ends
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts `request` on a worker thread. False, with the callback dropped
  // uncalled, when `request` is null or the previous request still runs.
  bool SendAsync(bool followRedirects, int connectTimeoutMs, int retries,
                 std::shared_ptr<RequestDatagram> request, ResponseCallback callback);

  // Runs one request on the calling thread: a time-out (28) is retried at
  // once up to `retries` times, any other failure ends it. The response is
  // not cleared between attempts. Only the SendAsync worker calls this.
  int Perform(std::shared_ptr<RequestDatagram> request, ResponseDatagram* response,
              bool followRedirects, int connectTimeoutMs, int retries);

  // Marks the client aborted and ends a running attempt, and every one
  // after it, within milliseconds; the request then reports kAborted.
  void Abort();

  // True when no request is in flight or it has finished within timeoutMs;
  // a negative timeoutMs waits without bound in practice, 0 only polls.
  bool Wait(int timeoutMs);

  // libcurl's write and header functions; `userp` is the ResponseDatagram.
  // The body grows by 1024 bytes, or twice the chunk when that is larger. A
  // header line is split at its first ": " and loses its last two characters
  // (CR LF); lines without ": " (status line, blank line) are skipped.
  static size_t WriteBodyCallback(char* data, size_t size, size_t count, void* userp);
  static size_t WriteHeaderCallback(char* data, size_t size, size_t count, void* userp);

 private:
  // One transfer through `multi`, whose poll Abort can wake from its thread,
  // so the easy handle itself is only ever touched by the worker.
  CURLcode RunAttempt(CURL* easy);
  void RunTask(const std::shared_ptr<RequestDatagram>& request, bool followRedirects,
               int connectTimeoutMs, int retries, const ResponseCallback& callback);

  MultiHandle multi;  // lives from construction to destruction, outliving `handle`
  EasyHandle handle;  // null when libcurl could not make one
  std::future<void> pending;
  std::atomic<bool> aborted{false};
  std::string proxy;  // handed to libcurl only when not empty
};

}  // namespace Http
