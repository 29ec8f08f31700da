/*
 * Turns the client's callback interface into plain calls for tests. Start sends a request and
 * returns a future, the callback copies the response into an Outcome and fulfils it, and Finish
 * waits for it with a time limit. Send chains the two and then waits until the client is idle, so
 * a test can use the same client again at once.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>

#include "net/http_client.h"

namespace net_test {

// What a callback saw, copied out before the response record ended.
struct Outcome {
  // These starting values mark an Outcome that no callback filled, as returned after a refused
  // start or a timeout.
  int result = 999;
  int status = -1;
  Http::HeaderMap headers;
  std::string body;
  bool body_null = false;
  uint32_t body_capacity = 0;
};

inline Outcome Copy(int result, const Http::ResponseDatagram& response) {
  Outcome out;
  out.result = result;
  out.status = response.status;
  out.headers = response.headers;
  out.body_null = response.body == nullptr;
  // Copied by length, so zero bytes in the body survive. A null body and an empty one both give an
  // empty string; body_null tells them apart.
  if (response.body != nullptr) out.body.assign(response.body, response.bodySize);
  out.body_capacity = response.bodyCapacity;
  return out;
}

inline std::shared_ptr<Http::RequestDatagram> MakeRequest(const std::string& url,
                                                          Http::Method method = Http::Method::Get) {
  auto request = std::make_shared<Http::RequestDatagram>();
  request->url = url;
  request->method = method;
  return request;
}

// Starts a request whose outcome arrives through the returned future.
inline std::future<Outcome> Start(Http::Client& client,
                                  std::shared_ptr<Http::RequestDatagram> request,
                                  int connect_timeout_ms = 3000, int retries = 3,
                                  bool follow_redirects = true) {
  // A promise cannot be copied, so the callback shares it by pointer, which also keeps it alive
  // after Start has returned.
  auto promise = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> future = promise->get_future();
  bool started = client.SendAsync(follow_redirects, connect_timeout_ms, retries, std::move(request),
                                  [promise](int result, const Http::ResponseDatagram& response) {
                                    promise->set_value(Copy(result, response));
                                  });
  EXPECT_TRUE(started);
  // Without a value here, Finish would sit out its full 30 seconds for a request that was never
  // sent.
  if (!started) promise->set_value(Outcome{});
  return future;
}

// Waits generously: a hang fails the test instead of blocking it.
inline Outcome Finish(std::future<Outcome>& future) {
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "the request did not end";
    return Outcome{};
  }
  return future.get();
}

inline Outcome Send(Http::Client& client, std::shared_ptr<Http::RequestDatagram> request,
                    int connect_timeout_ms = 3000, int retries = 3, bool follow_redirects = true) {
  auto future = Start(client, std::move(request), connect_timeout_ms, retries, follow_redirects);
  Outcome out = Finish(future);
  // The callback has run, but the client stays busy until its task has returned.
  EXPECT_TRUE(client.Wait(30000));
  return out;
}

}  // namespace net_test
