#pragma once

#include <curl/curl.h>

namespace quern {

// Owns one libcurl easy handle for its whole life. A failed creation leaves
// it null; callers check get() before use.
class ScopedCurl {
 public:
  ScopedCurl() : handle_(curl_easy_init()) {}
  ~ScopedCurl() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  ScopedCurl(const ScopedCurl&) = delete;
  ScopedCurl& operator=(const ScopedCurl&) = delete;

  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  CURL* handle_;
};

// Owns one libcurl share handle holding a download's connection cache, TLS
// sessions and DNS answers, so the probe's connection and handshake are
// reused by the first slice. Used from the download's task only, so it
// needs no lock callbacks. Every easy handle using it must be cleaned up
// (or detached) before it goes.
class ScopedShare {
 public:
  ScopedShare() : handle_(curl_share_init()) {
    if (handle_ == nullptr) return;
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~ScopedShare() {
    if (handle_ != nullptr) curl_share_cleanup(handle_);
  }
  ScopedShare(const ScopedShare&) = delete;
  ScopedShare& operator=(const ScopedShare&) = delete;

  CURLSH* get() const { return handle_; }

 private:
  CURLSH* handle_;
};

}  // namespace quern
