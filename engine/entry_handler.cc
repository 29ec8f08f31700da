#include "engine/entry_handler.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/output_log.h"
#include "engine/progress_handler.h"
#include "engine/slice_reply.h"
#include "engine/speed_handler.h"
#include "engine/transfer_setup.h"
#include "net/curl_handles.h"

namespace quern {

namespace {

// A probe asks for headers only; this bounds an attempt that never ends,
// whatever the low-speed limit says.
constexpr long kProbeTimeoutMs = 60000;
// A ranged probe wants one byte; a server that sends more (the whole file
// to a range) has said all the probe needs in its headers.
constexpr int64_t kRangeProbeBodyLimit = 1;

struct ProbeBody {
  bool limited = false;
  int64_t received = 0;
  bool cut = false;  // the body passed the limit and the transfer was ended
};

size_t ProbeBodyCallback(char*, size_t size, size_t count, void* user_data) {
  auto* body = static_cast<ProbeBody*>(user_data);
  const size_t bytes = size * count;
  body->received += static_cast<int64_t>(bytes);
  if (body->limited && body->received > kRangeProbeBodyLimit) {
    body->cut = true;
    return 0;
  }
  return bytes;
}

// Statuses with which servers that serve GET refuse HEAD (object stores
// with signed GET addresses, minimal servers).
bool HeadRefused(long status) {
  return status == 403 || status == 405 || status == 501;
}

}  // namespace

EntryHandler::EntryHandler() = default;

EntryHandler::~EntryHandler() {
  if (future_.valid()) future_.wait();
}

void EntryHandler::Stop() {
  stop_.store(true);
  if (options_ != nullptr) options_->stop_event.Set();
  SetState(ENGINE_IDLE);
  WakeTransferLoop();
}

int EntryHandler::ProbeProgressCallback(void* user_data, curl_off_t, curl_off_t, curl_off_t,
                                        curl_off_t) {
  // libcurl calls this at least once a second, also while nothing arrives.
  const auto* self = static_cast<const EntryHandler*>(user_data);
  return self->ProbeStopWanted() ? 1 : 0;
}

bool EntryHandler::SetState(EngineState to, int32_t only_from) {
  int32_t from = state_.load();
  if (only_from >= 0) {
    from = only_from;
    if (!state_.compare_exchange_strong(from, to)) return false;
  } else {
    from = state_.exchange(to);
  }
  if (from != to && options_ != nullptr) {
    OutputLog(options_->verbose_functor, "[quern] State %s -> %s.\n", EngineStateName(from),
              EngineStateName(to));
  }
  return true;
}

void EntryHandler::RecordError(const TransferError& error) {
  std::lock_guard<std::mutex> lock(error_mutex_);
  last_error_ = error;
}

TransferError EntryHandler::GetLastError() const {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return last_error_;
}

CheckedFile EntryHandler::GetCheckedFile() const {
  std::lock_guard<std::mutex> lock(error_mutex_);
  return checked_file_;
}

// Not stop_event: it stays set while no run is active, and the probe also
// runs without one (tests).
bool EntryHandler::ProbeStopWanted() const {
  return stop_.load() || (options_ != nullptr && options_->user_stop_event != nullptr &&
                          options_->user_stop_event->IsSet());
}

CURLSH* EntryHandler::Share() {
  if (share_) return share_.get();
  share_.reset(curl_share_init());
  // The probe's connection, TLS session and DNS answer serve the first
  // slice. Only the download's task uses it, so it needs no lock callbacks.
  if (share_) {
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  return share_.get();
}

bool EntryHandler::ProbeOnce(const std::string& url, FileInfo* info, ProbeMethod method,
                             long* status) {
  *status = 0;
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  if (!probe_.Init()) {
    OutputLog(verbose, "[quern] curl_easy_init failed.\n");
    return false;
  }
  CURL* curl = probe_.get();
  probe_.Reset();
  if (info != nullptr) info->BeginReply();

  Http::HeaderList headers;
  BuildRequestHeaders(*options_, {}, &headers);
  char error_text[CURL_ERROR_SIZE];
  TransferSetup setup;
  setup.url = url;
  setup.share = Share();
  setup.connect_timeout_ms = options_->network_conn_timeout;
  setup.total_timeout_ms = method == ProbeMethod::kWholeGet ? 0 : kProbeTimeoutMs;
  setup.error_buffer = error_text;
  setup.proxy_plan = &proxy_plan_;
  setup.proxy_route = proxy_route_;
  ConfigureTransfer(curl, *options_, setup);
  probe_.SetHeaders(std::move(headers));
  curl_easy_setopt(curl, CURLOPT_NOBODY, method == ProbeMethod::kHead ? 1L : 0L);
  if (method == ProbeMethod::kRangeGet) curl_easy_setopt(curl, CURLOPT_RANGE, "0-0");
  ProbeBody body;
  body.limited = method == ProbeMethod::kRangeGet;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ProbeBodyCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, FileInfoHeaderCallback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, info);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProbeProgressCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);

  const CURLcode code = curl_easy_perform(curl);
  last_probe_code_ = code;
  // The buffer goes with this frame; the handle must not point at it.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  const CURLcode status_code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  // Cutting a ranged probe's body short is how it ends early, not a failure.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && body.cut)) {
    OutputLog(verbose, "[quern] curl_easy_perform failed, CURLcode: %ld(%s).\n",
              static_cast<long>(code), curl_easy_strerror(code));
    RecordError(DescribeFailure(curl, code, 0, error_text));
    return false;
  }

  // Where the redirect chain ended: the slices go there, not each through
  // a redirect of its own (mirrors behind one address pick one each).
  char* final_url = nullptr;
  if (info != nullptr && curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK &&
      final_url != nullptr && url != final_url) {
    info->redirect_url = final_url;
  }
  if (status_code != CURLE_OK) {
    OutputLog(verbose, "[quern] Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n",
              static_cast<long>(status_code), curl_easy_strerror(status_code));
    return false;
  }
  if (info != nullptr && info->conflicting_length) {
    OutputLog(verbose, "[quern] The reply carries two Content-Length headers that disagree.\n");
    RecordError({0, 0, "the server sent two Content-Length headers that disagree"});
    return false;
  }
  if (method == ProbeMethod::kRangeGet) return AcceptRangeProbe(*status, info);
  if (*status != 200 && *status != 350) {
    OutputLog(verbose, "[quern] HTTP response code error, code: %ld.\n", *status);
    RecordError(DescribeFailure(curl, CURLE_OK, *status, ""));
    return false;
  }
  return true;
}

bool EntryHandler::AcceptRangeProbe(long status, FileInfo* info) {
  if (info == nullptr) return status == 206 || status == 200;
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  if (status == 206) {
    ContentRange range;
    if (!ParseContentRange(info->content_range, &range) || range.first != 0) {
      OutputLog(verbose, "[quern] Probe by range refused a reply: Content-Range: %s.\n",
                info->content_range.c_str());
      RecordError({0, status, ""});
      return false;
    }
    info->file_size = range.total;
    info->accept_ranges = true;
    info->ranges_proven = true;
    return true;
  }
  if (status == 200) {
    // The whole file answered a range: its length is the file's, and ranges are out.
    info->accept_ranges = false;
    return true;
  }
  int64_t total = -1;
  if (status == 416 && ParseUnsatisfiedRange(info->content_range, &total) && total == 0) {
    info->file_size = 0;  // an empty file, confirmed by a GET
    return true;
  }
  OutputLog(verbose, "[quern] HTTP response code error, code: %ld.\n", status);
  RecordError({0, status, ""});
  return false;
}

bool EntryHandler::FetchFileInfo(const std::string& url, FileInfo* info) {
  if (options_ == nullptr) return false;
  long status = 0;
  return ProbeOnce(url, info,
                   options_->fetch_file_info_use_head ? ProbeMethod::kHead : ProbeMethod::kWholeGet,
                   &status);
}

Result EntryHandler::FetchFileInfoWithRetries(const std::string& url, FileInfo* info, bool by_get) {
  if (options_ == nullptr) return FETCH_FILE_INFO_FAILED;
  const VerboseOutputFunctor& verbose = options_->verbose_functor;
  const bool head = !by_get && options_->fetch_file_info_use_head;
  const ProbeMethod method = by_get ? ProbeMethod::kRangeGet
                             : head ? ProbeMethod::kHead
                                    : ProbeMethod::kWholeGet;
  const int32_t retries = options_->fetch_file_info_retry_times;
  if (!proxy_planned_) {
    proxy_plan_ = Http::PlanProxy(url, options_->use_system_proxy);
    proxy_route_ = 0;
    proxy_planned_ = true;
    OutputLog(verbose, "[quern] %s", Http::DescribeProxyRoute(url, proxy_plan_, 0).c_str());
  }
  for (int32_t attempt = 0;; ++attempt) {
    // A stop between two attempts is as final as one during an attempt.
    if (ProbeStopWanted()) return CANCELED;
    long status = 0;
    bool ok = ProbeOnce(url, info, method, &status);
    // A length of 0 is taken only from a GET, and a refused HEAD is asked again as a GET.
    // A length past what a file can hold is no length either.
    const bool zero =
        ok && head && info != nullptr &&
        (info->file_size == 0 || info->file_size == std::numeric_limits<int64_t>::max());
    const bool refused = !ok && head && HeadRefused(status);
    if ((zero || refused) && !ProbeStopWanted()) {
      OutputLog(verbose, "[quern] Probe by HEAD %s, asking for the first byte.\n",
                !zero                  ? "was refused"
                : info->file_size == 0 ? "gave length 0"
                                       : "gave a length past what a file can hold");
      ok = ProbeOnce(url, info, ProbeMethod::kRangeGet, &status);
    }
    if (ok) {
      RecordError({});
      return SUCCESSED;
    }
    if (ProbeStopWanted()) return CANCELED;
    // A way that could not be used is no attempt at the server: the next one is tried.
    if (Http::IsProxyRouteFailure(last_probe_code_) && proxy_route_ + 1 < proxy_plan_.Count()) {
      ++proxy_route_;
      --attempt;
      OutputLog(verbose, "[quern] %s",
                Http::DescribeProxyRoute(url, proxy_plan_, proxy_route_).c_str());
      continue;
    }
    if (attempt + 1 > retries) break;
  }
  OutputLog(verbose, "[quern] Fetch file size failed.\n");
  return FETCH_FILE_INFO_FAILED;
}

}  // namespace quern
