#include "engine/entry_handler.h"

#include <string>

#include "engine/output_log.h"
#include "net/curl_handles.h"
#include "net/tls_trust.h"

namespace quern {

namespace {

// The probe only wants headers; a GET's body is received and dropped.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

bool StartsWithHttps(const std::string& url) {
  return url.size() >= 8 && (url[0] | 0x20) == 'h' && (url[1] | 0x20) == 't' &&
         (url[2] | 0x20) == 't' && (url[3] | 0x20) == 'p' && (url[4] | 0x20) == 's' &&
         url.compare(5, 3, "://") == 0;
}

}  // namespace

EntryHandler::EntryHandler() = default;

EntryHandler::~EntryHandler() {
  if (future_.valid()) future_.wait();
}

void EntryHandler::Stop() {
  stop_.store(true);
  if (options_ != nullptr) options_->stop_event.Set();
  // The run task owns the probe's easy handle; its progress callback sees
  // this flag and ends the attempt in flight.
  cut_probe_.store(true);
  state_.store(0);
  WakeTransferLoop();
}

int EntryHandler::ProbeProgressCallback(void* user_data, curl_off_t, curl_off_t, curl_off_t,
                                        curl_off_t) {
  const auto* self = static_cast<const EntryHandler*>(user_data);
  return self->cut_probe_.load() ? 1 : 0;
}

bool EntryHandler::FetchFileInfo(const std::string& url, FileInfo* info) {
  if (options_ == nullptr) return false;
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  if (!probe_curl_ || !probe_curl_->get()) probe_curl_ = std::make_shared<ScopedCurl>();
  CURL* curl = probe_curl_->get();
  if (curl == nullptr) {
    OutputLog(verbose, "[quern] curl_easy_init failed.\n");
    return false;
  }
  // A stop that came before this attempt began belonged to the previous one.
  cut_probe_.store(false);
  curl_easy_reset(curl);

  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOBODY, options_->fetch_file_info_use_head ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // A download that began on https is never redirected to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR,
                   StartsWithHttps(url) ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 30L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  Http::ApplyTrustSettings(curl);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options_->network_conn_timeout));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, DiscardBody);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, FileInfoHeaderCallback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, info);
  Http::HeaderList headers;
  if (!options_->request_headers.empty()) {
    for (const auto& [name, value] : options_->request_headers) headers.Append(name + ": " + value);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  }
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProbeProgressCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);

  const CURLcode code = curl_easy_perform(curl);
  // The list is freed when `headers` goes; the handle must not point at it.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  if (code != CURLE_OK) {
    OutputLog(verbose, "[quern] curl_easy_perform failed, CURLcode: %ld(%s).\n",
              static_cast<long>(code), curl_easy_strerror(code));
    return false;
  }

  char* redirect_url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect_url) == CURLE_OK &&
      redirect_url != nullptr && info != nullptr) {
    info->redirect_url = redirect_url;
  }

  long status = 0;
  const CURLcode info_code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (info_code != CURLE_OK) {
    OutputLog(verbose, "[quern] Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n",
              static_cast<long>(info_code), curl_easy_strerror(info_code));
    return false;
  }
  if (status != 200 && status != 350) {
    OutputLog(verbose, "[quern] HTTP response code error, code: %ld.\n", status);
    return false;
  }
  return true;
}

Result EntryHandler::FetchFileInfoWithRetries(const std::string& url, FileInfo* info) {
  const int32_t retries = options_ != nullptr ? options_->fetch_file_info_retry_times : 0;
  for (int32_t attempt = 0;; ++attempt) {
    if (FetchFileInfo(url, info)) return SUCCESSED;
    if (attempt + 1 > retries) break;
  }
  OutputLog(options_ != nullptr ? options_->verbose_functor : VerboseOutputFunctor(),
            "[quern] Fetch file size failed.\n");
  return FETCH_FILE_INFO_FAILED;
}

}  // namespace quern
