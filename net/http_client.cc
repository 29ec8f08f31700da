/*
 * Runs HTTP requests one at a time on a worker thread and hands each outcome to a callback.
 * SendAsync starts RunTask, which calls Perform to turn the request and a snapshot of the settings
 * into libcurl options. Perform then calls RunAttempt for each proxy route and retry, while
 * libcurl feeds the write and header callbacks that fill the response. While a request runs, the
 * owner's thread reaches it only through the atomic aborted flag, the poll wakeup and the
 * mutex-guarded settings; the easy handle is the worker's until pending is ready.
 */
#include "net/http_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "common/debug_log.h"
#include "net/proxy_plan.h"
#include "net/tls_trust.h"
#include "net/web_protocols.h"
#include "platform/debug_output.h"

namespace Http {
namespace {

// libcurl fails the transfer when a callback consumes a different count.
constexpr size_t kCallbackError = static_cast<size_t>(-1);

// The poll ends at least this often even without activity; Abort wakes it at once.
constexpr int kPollMs = 1000;

// Folds multi-interface errors into CURLcode, so Perform and its callers deal with one set of
// codes. Call it only for a failure: CURLM_OK would come out as an error too.
CURLcode FromMultiCode(CURLMcode code) {
  return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
}

// Appends n bytes to the response body, growing its buffer geometrically but
// never past `limit`; false when the body would exceed the limit or memory is short.
bool AppendBody(ResponseDatagram* response, const char* data, uint64_t n, uint32_t limit) {
  // The sum is made in 64 bits, so a body near the 32-bit maximum cannot wrap around and pass the
  // limit check.
  const uint64_t needed = static_cast<uint64_t>(response->bodySize) + n;
  if (needed > limit) return false;
  if (needed > response->bodyCapacity) {
    // At least 1024 bytes or twice the chunk, and at least double: a body of
    // many chunks is then copied only a logarithmic number of times.
    uint64_t capacity = response->bodySize + (n <= 1024 ? 1024 : 2 * n);
    capacity = std::max(capacity, 2 * static_cast<uint64_t>(response->bodyCapacity));
    // Clamping still leaves room for the chunk, because needed <= limit was checked above. With
    // 1000 bytes held in a capacity of 1024, a 100-byte chunk asks for max(2024, 2048) = 2048; a
    // limit of 1500 cuts that to 1500, enough for the 1100 needed.
    capacity = std::min<uint64_t>(capacity, limit);
    auto* grown = static_cast<char*>(std::realloc(response->body, capacity));
    if (grown == nullptr) return false;  // the old buffer stays with the record
    response->body = grown;
    response->bodyCapacity = static_cast<uint32_t>(capacity);
  }
  // An empty chunk may arrive before there is a buffer, and memcpy must not be given a null
  // pointer even for zero bytes.
  if (n > 0) std::memcpy(response->body + response->bodySize, data, n);
  response->bodySize = static_cast<uint32_t>(needed);
  return true;
}

// Delete, Put, Patch, Options and Connect only replace the method word; a body for them comes from
// the POSTFIELDS options that Perform sets later. This relies on a freshly reset handle, since a
// custom word left from an earlier request would override Get or Post.
void SetMethod(CURL* easy, Method method) {
  const char* custom = nullptr;
  switch (method) {
    case Method::Get:
      curl_easy_setopt(easy, CURLOPT_POST, 0L);
      return;
    case Method::Post:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      return;
    case Method::Head:
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      return;
    case Method::Delete:
      custom = "DELETE";
      break;
    case Method::Put:
      custom = "PUT";
      break;
    case Method::Patch:
      custom = "PATCH";
      break;
    case Method::Options:
      custom = "OPTIONS";
      break;
    case Method::Connect:
      custom = "CONNECT";
      break;
  }
  if (custom != nullptr) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom);
}

}  // namespace

// The easy handle is made only when the multi handle exists, so Perform's single check for a null
// easy handle also covers a missing multi handle.
Client::Client() {
  multi.reset(curl_multi_init());
  if (multi) handle.Init();
}

// The order matters: the worker uses both handles, so it is aborted and waited for first. The easy
// handle is then cleaned up before the multi handle it ran on.
Client::~Client() {
  Abort();
  if (pending.valid()) {
    std::future<void> last = std::move(pending);
    last.get();
  }
  handle.Release();
  multi.reset();
}

// The client's own codes are taken out first, so the negative ones never reach the cast to
// CURLcode.
std::string ResultText(int result) {
  switch (result) {
    case kOk:
      return "completed";
    case kNoHandle:
      return "no libcurl handle, nothing sent";
    case kAborted:
      return "aborted";
    default:
      break;
  }
  return std::string(curl_easy_strerror(static_cast<CURLcode>(result))) + " (libcurl " +
         std::to_string(result) + ")";
}

bool Client::SendAsync(bool follow_redirects, int connect_timeout_ms, int retries,
                       std::shared_ptr<RequestDatagram> request, ResponseCallback callback) {
  if (!request) return false;
  // A finished task leaves pending valid but ready, so the zero wait tells a running request from
  // a completed one. A callback that calls SendAsync is refused, because its own task is not ready
  // yet.
  if (pending.valid() && pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return false;
  }
  // Cleared only after the busy check: a refused call must not cancel an Abort meant for the
  // request still running.
  aborted.store(false);
  try {
    // The lambda holds its own shared_ptr to the request, so the caller may drop theirs at once.
    pending = std::async(std::launch::async, [this, request, follow_redirects, connect_timeout_ms,
                                              retries, callback = std::move(callback)] {
      RunTask(request, follow_redirects, connect_timeout_ms, retries, callback);
    });
  } catch (const std::exception& error) {
    DebugLogA("Http::Client: no worker thread: %s\n", error.what());
    return false;
  }
  return true;
}

void Client::RunTask(const std::shared_ptr<RequestDatagram>& request, bool follow_redirects,
                     int connect_timeout_ms, int retries, const ResponseCallback& callback) {
  ResponseDatagram response;
  // Preset so that a bad_alloc out of Perform reaches the callback as an out-of-memory result,
  // along with whatever the response held by then.
  int result = CURLE_OUT_OF_MEMORY;
  try {
    result = Perform(request, &response, follow_redirects, connect_timeout_ms, retries);
  } catch (const std::bad_alloc&) {
    DebugLogA("Http::Client: out of memory while sending a request\n");
  }
  if (!callback) return;
  // The destructor takes this task's result; an escaping exception would end the process there.
  try {
    callback(result, response);
  } catch (const std::exception& error) {
    DebugLogA("Http::Client: response callback threw: %s\n", error.what());
  } catch (...) {
    DebugLogA("Http::Client: response callback threw\n");
  }
}

int Client::Perform(std::shared_ptr<RequestDatagram> request, ResponseDatagram* response,
                    bool follow_redirects, int connect_timeout_ms, int retries) {
  CURL* easy = handle.get();
  if (easy == nullptr) return kNoHandle;
  if (!request) return CURLE_BAD_FUNCTION_ARGUMENT;

  std::string agent;
  BodySink sink{response, kUnlimitedBody};
  bool use_system_proxy = false;
  long slow_bytes = 0, slow_seconds = 0;
  int total_ms = 0;
  {
    // The settings are copied together under the lock, which is released before any network work.
    // Setters therefore never wait for a transfer, and a change made later applies to the next
    // request.
    std::lock_guard<std::mutex> lock(settingsMutex);
    agent = userAgent;
    sink.maxBytes = maxBodySize;
    use_system_proxy = systemProxy;
    slow_bytes = lowSpeedBytes;
    slow_seconds = lowSpeedSeconds;
    total_ms = totalTimeoutMs;
  }
  // With no total limit this is simply the current time, so each use checks total_ms > 0 first.
  // The clock starts before the proxy lookup, whose time therefore counts against the limit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);

  // Options of an earlier request (a custom method, a write target) must not leak into this one.
  handle.Reset();
  curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADER, 0L);
  curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
  // Keeps libcurl from using signals for time-outs, which are unsafe in a process with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_ms));
  // A server that trickles its answer must not hold the request forever.
  if (slow_bytes > 0 && slow_seconds > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, slow_bytes);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, slow_seconds);
  }
  ApplyTrustSettings(easy);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, follow_redirects ? 1L : 0L);
  ApplyWebProtocols(easy, request->url, kMaxRedirects);
  if (!agent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
  SetMethod(easy, request->method);

  HeaderList header_list;
  for (const auto& [name, value] : request->headers) {
    if (!header_list.Append(name + ": " + value)) return CURLE_OUT_OF_MEMORY;
  }
  handle.SetHeaders(std::move(header_list));

  if (request->bodySize > 0 && request->body != nullptr) {
    // libcurl keeps this pointer instead of copying the bytes; the shared_ptr parameter holds them
    // until Perform returns.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->body);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->bodySize));
  } else if (request->method == Method::Post) {
    // A POST without fields would make libcurl read the body from stdin.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, 0L);
  }
  if (request->method != Method::Head) {
    if (sink.maxBytes == kUnlimitedBody) {
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Client::WriteBodyCallback);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, response);
    } else {
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Client::WriteLimitedBody);
      // The sink is a local, which is enough because the transfers run inside this call and the
      // next request resets the handle before using it.
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    }
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Client::WriteHeaderCallback);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, response);
  const ProxyPlan plan = PlanProxy(request->url, use_system_proxy);

  // Each attempt gets what is left of the total time; none starts without any.
  auto attempt = [&]() {
    if (total_ms > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return CURLE_OPERATION_TIMEDOUT;
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    return RunAttempt(easy);
  };
  CURLcode code = CURLE_OK;
  // Each way to the server in turn (a PAC answer may name several), as long
  // as the failure is the way's own.
  for (size_t route = 0; route < plan.Count(); ++route) {
    ApplyProxyRoute(easy, plan, route);
    if (platform::DebugOutputEnabled()) {
      DebugLogA("%s", DescribeProxyRoute(request->url, plan, route).c_str());
    }
    if (route > 0 && response != nullptr) {
      // A refusing proxy's own reply must not mix into the next one's.
      response->headers.clear();
      response->bodySize = 0;
    }
    // Counts extra attempts for each route: with retries = 2, a route that keeps timing out is
    // tried three times. A time-out is not a route failure, so the request then ends without
    // trying the next route.
    int left = retries;
    code = attempt();
    while (code == CURLE_OPERATION_TIMEDOUT && left-- > 0 &&
           (total_ms <= 0 || std::chrono::steady_clock::now() < deadline)) {
      code = attempt();
    }
    if (code == CURLE_OK || aborted.load() || !IsProxyRouteFailure(code)) break;
  }

  // Abort changes only the report of a failure; a transfer that completed before noticing it still
  // returns kOk.
  if (code != CURLE_OK) return aborted.load() ? kAborted : static_cast<int>(code);

  long status = 0;
  if (response != nullptr && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
    response->status = static_cast<int32_t>(status);
  }
  return kOk;
}

CURLcode Client::RunAttempt(CURL* easy) {
  // An abort during setup or between attempts is caught here, before the handle is added, so there
  // is nothing to remove.
  if (aborted.load()) return CURLE_ABORTED_BY_CALLBACK;
  CURLM* m = multi.get();
  CURLMcode added = curl_multi_add_handle(m, easy);
  if (added != CURLM_OK) return FromMultiCode(added);

  CURLcode result = CURLE_OK;
  for (;;) {
    if (aborted.load()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      result = FromMultiCode(mc);
      break;
    }
    bool done = false;
    int queued = 0;
    // The queue is drained even after the match, so no old message is left for the next attempt.
    // The result is copied at once, as a message does not survive removal of its handle.
    while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    mc = curl_multi_poll(m, nullptr, 0, kPollMs, nullptr);
    if (mc != CURLM_OK) {
      result = FromMultiCode(mc);
      break;
    }
  }
  // Every exit from the loop passes through here; a handle still attached would be refused by
  // curl_multi_add_handle on the next attempt.
  curl_multi_remove_handle(m, easy);
  return result;
}

void Client::Abort() {
  // Set before the wakeup, so the woken worker finds the flag at the top of its loop. It stays set
  // until the next accepted SendAsync.
  aborted.store(true);
  // Waking the worker's poll is the one call libcurl allows from another thread.
  if (multi) curl_multi_wakeup(multi.get());
}

void Client::SetUserAgent(std::string agent) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  userAgent = std::move(agent);
}

void Client::SetSystemProxy(bool use) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  systemProxy = use;
}

void Client::SetMaxBodySize(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  maxBodySize = bytes;
}

void Client::SetLowSpeedLimit(long bytes_per_second, long seconds) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  lowSpeedBytes = bytes_per_second;
  lowSpeedSeconds = seconds;
}

void Client::SetTotalTimeout(int timeout_ms) {
  std::lock_guard<std::mutex> lock(settingsMutex);
  totalTimeoutMs = timeout_ms;
}

bool Client::Wait(int timeout_ms) {
  // Before the first SendAsync there is no shared state, and waiting on such a future is
  // undefined. Waiting does not consume the future, so repeated calls after completion keep
  // returning true.
  if (!pending.valid()) return true;
  if (timeout_ms < 0) {
    auto until = std::chrono::system_clock::now() + std::chrono::hours(24 * 3650);
    return pending.wait_until(until) == std::future_status::ready;
  }
  return pending.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
}

size_t Client::WriteBodyCallback(char* data, size_t size, size_t count, void* userp) {
  auto* response = static_cast<ResponseDatagram*>(userp);
  if (response == nullptr) return kCallbackError;
  const uint64_t n = static_cast<uint64_t>(size) * count;
  if (!AppendBody(response, data, n, kUnlimitedBody)) return kCallbackError;
  return static_cast<size_t>(n);
}

size_t Client::WriteLimitedBody(char* data, size_t size, size_t count, void* userp) {
  auto* sink = static_cast<BodySink*>(userp);
  if (sink == nullptr || sink->response == nullptr) return kCallbackError;
  const uint64_t n = static_cast<uint64_t>(size) * count;
  // A chunk that crosses the limit is refused whole: with a limit of 1500 and 1000 bytes held, a
  // 600-byte chunk fails the transfer and the 1000 bytes stay.
  if (!AppendBody(sink->response, data, n, sink->maxBytes)) return kCallbackError;
  return static_cast<size_t>(n);
}

size_t Client::WriteHeaderCallback(char* data, size_t size, size_t count, void* userp) {
  auto* response = static_cast<ResponseDatagram*>(userp);
  if (response == nullptr) return kCallbackError;
  const size_t length = size * count;
  const std::string_view line(data, length);
  const size_t colon = line.find(": ");
  // A skipped line still counts as consumed; any other return value would fail the transfer.
  if (colon == std::string_view::npos) return length;
  std::string_view value = line.substr(colon + 2);
  // The last two characters are the CR LF ending; a bare LF costs the value its last character.
  if (value.size() >= 2) value.remove_suffix(2);
  try {
    response->headers.emplace(std::string(line.substr(0, colon)), std::string(value));
  } catch (const std::bad_alloc&) {
    return kCallbackError;  // nothing may be thrown through libcurl
  }
  return length;
}

}  // namespace Http
