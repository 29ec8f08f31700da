#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace Http {

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
// An easy handle, released with curl_easy_cleanup.
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

struct MultiHandleDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
// A multi handle, released with curl_multi_cleanup. Remove (and clean up)
// its easy handles before it goes.
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A libcurl string list (request headers). The list must outlive every
// transfer that was given get().
class HeaderList {
 public:
  // False when libcurl could not allocate; the list is then unchanged.
  bool Append(const std::string& line) {
    curl_slist* head = curl_slist_append(list_.get(), line.c_str());
    if (head == nullptr) return false;
    if (!list_) list_.reset(head);  // a non-empty list keeps its head
    return true;
  }
  curl_slist* get() const { return list_.get(); }
  bool empty() const { return !list_; }

 private:
  std::unique_ptr<curl_slist, SlistDeleter> list_;
};

}  // namespace Http
