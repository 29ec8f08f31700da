#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <utility>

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

struct ShareHandleDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
// A share handle, released with curl_share_cleanup. Every easy handle that
// uses it must be cleaned up or detached before it goes.
using ShareHandle = std::unique_ptr<CURLSH, ShareHandleDeleter>;

// An easy handle together with the header list it reads: the list is
// replaced or freed only after the handle no longer points at it, so no
// request can read a freed list and nobody detaches lists by hand.
class Easy {
 public:
  Easy() = default;
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;

  // Makes the handle when there is none; false when libcurl could not.
  bool Init() {
    if (!handle_) handle_.reset(curl_easy_init());
    return handle_ != nullptr;
  }
  // Back to libcurl's defaults (the list, no longer referenced, goes too).
  void Reset() {
    if (handle_) curl_easy_reset(handle_.get());
    headers_ = HeaderList();
  }
  // Cleans the handle up, then frees the list.
  void Release() {
    handle_.reset();
    headers_ = HeaderList();
  }
  // Hands `list` to the handle (none when empty) and keeps it alive with it.
  CURLcode SetHeaders(HeaderList list) {
    const CURLcode code = curl_easy_setopt(handle_.get(), CURLOPT_HTTPHEADER, list.get());
    headers_ = std::move(list);
    return code;
  }

  CURL* get() const { return handle_.get(); }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  // Declared first, so it is destroyed after the handle that points at it.
  HeaderList headers_;
  EasyHandle handle_;
};

}  // namespace Http
