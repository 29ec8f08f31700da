/*
 * Sets up libcurl under a once flag and tears it down without one.
 */
#include "engine/global_init.h"

#include <curl/curl.h>

#include <mutex>

namespace quern {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

void GlobalUnInit() {
  curl_global_cleanup();
}

}  // namespace quern
