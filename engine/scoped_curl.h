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

}  // namespace quern
