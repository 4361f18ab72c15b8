#include "CurlTransfer.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "download/ResultCodes.h"
#include "download/TransferResult.h"

namespace download {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// Only bounds a wait with nothing to do: libcurl's own timers and a stop request end it sooner.
constexpr int kPollMilliseconds = 1000;

bool IsLoopbackAddress(const curl_sockaddr& address) {
  sockaddr_storage storage{};
  std::memcpy(&storage, &address.addr, std::min<std::size_t>(address.addrlen, sizeof storage));
  if (address.family == AF_INET) {
    sockaddr_in v4{};
    std::memcpy(&v4, &storage, sizeof v4);
    return (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, &storage, sizeof v6);
    return IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
  }
  return false;
}

// A plain-http download connects to loopback addresses only, whatever "localhost" resolves to;
// libcurl reports a refused socket as a failed connect.
curl_socket_t OpenLoopbackSocket(void* /*self*/, curlsocktype purpose, curl_sockaddr* address) noexcept {
  if (purpose != CURLSOCKTYPE_IPCXN || !IsLoopbackAddress(*address)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

CurlTransfer::CurlTransfer(const CurlFunctions& curl, TargetFile& target, ProgressReporter& progress,
                           const DownloadOptions& options, std::stop_token stop)
    : curl_(curl), target_(target), progress_(progress), options_(options), stop_(std::move(stop)) {}

std::int32_t CurlTransfer::Run(const std::string& url, UrlScheme scheme) {
  easy_.reset(curl_.easy_init());
  multi_.reset(curl_.multi_init());
  if (!easy_ || !multi_ || !Configure(url, scheme)) return kNoSession;
  const CURLcode code = Perform();
  if (aborted_ || stop_.stop_requested()) return kAbort;
  if (writeFailed_) return kDownloadFailure;
  long status = 0;
  long redirects = 0;
  curl_.easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  curl_.easy_getinfo(easy_.get(), CURLINFO_REDIRECT_COUNT, &redirects);
  // A Location libcurl refused to follow leaves the redirect response as the last one.
  const bool redirected = redirects > 0 || (status >= 300 && status < 400);
  return MapTransferResult(code, status, redirected);
}

bool CurlTransfer::Configure(const std::string& url, UrlScheme scheme) {
  CURL* easy = easy_.get();
  const bool loopbackHttp = scheme == UrlScheme::kLoopbackHttp;
  const curl_off_t maxFileSize = static_cast<curl_off_t>(
      std::min<std::uint64_t>(options_.limits.maxBytes, std::numeric_limits<curl_off_t>::max()));
  const long stallSeconds = static_cast<long>(
      std::min<std::chrono::seconds::rep>(options_.limits.stallTime.count(), std::numeric_limits<long>::max()));
  const long deadlineSeconds = static_cast<long>(
      std::min<std::chrono::seconds::rep>(options_.limits.deadline.count(), std::numeric_limits<long>::max()));
  bool ok = curl_.easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, loopbackHttp ? "http,https" : "https") == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            // The status is ours to read: an error page is not written, and 404 and 401 differ.
            curl_.easy_setopt(easy, CURLOPT_FAILONERROR, 0L) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK &&
            // The whole transfer, connect included; ends as OPERATION_TIMEDOUT like a stall.
            curl_.easy_setopt(easy, CURLOPT_TIMEOUT, deadlineSeconds) == CURLE_OK &&
            // Refuses an announced length at once; Write checks what actually arrives.
            curl_.easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, maxFileSize) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnWrite) == CURLE_OK &&
            curl_.easy_setopt(easy, CURLOPT_WRITEDATA, this) == CURLE_OK;
  if (ok && !options_.caFile.empty()) {
    // In place of the system's store, not beside it.
    ok = curl_.easy_setopt(easy, CURLOPT_CAINFO, options_.caFile.c_str()) == CURLE_OK &&
         curl_.easy_setopt(easy, CURLOPT_CAPATH, nullptr) == CURLE_OK;
  }
  if (ok && loopbackHttp) {
    // Plain http must stay on the machine, so no proxy carries it (nor what it redirects to).
    ok = curl_.easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK &&
         curl_.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &OpenLoopbackSocket) == CURLE_OK;
  }
  return ok && curl_.multi_add_handle(multi_.get(), easy) == CURLM_OK;
}

CURLcode CurlTransfer::Perform() {
  CURLM* multi = multi_.get();
  const auto wakeup = curl_.multi_wakeup;
  const std::stop_callback wake(stop_, [wakeup, multi]() noexcept { wakeup(multi); });
  int running = 1;
  while (running != 0 && !stop_.stop_requested() && !aborted_) {
    if (curl_.multi_perform(multi, &running) != CURLM_OK) break;
    if (running != 0 && curl_.multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr) != CURLM_OK) break;
  }
  CURLcode result = CURLE_FAILED_INIT;
  int queued = 0;
  while (const CURLMsg* message = curl_.multi_info_read(multi, &queued)) {
    if (message->msg == CURLMSG_DONE) result = message->data.result;
  }
  curl_.multi_remove_handle(multi, easy_.get());
  return result;
}

std::size_t CurlTransfer::OnWrite(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  return static_cast<CurlTransfer*>(self)->Write(data, size * count);
}

// Returning less than size makes libcurl end the transfer with a write error.
std::size_t CurlTransfer::Write(const char* data, std::size_t size) noexcept {
  long status = 0;
  curl_.easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  // The body of an error or redirect response is not the file.
  if (status < 200 || status >= 300) return size;
  if (size > options_.limits.maxBytes - received_) return 0;  // mapped from the write error to kDownloadFailure
  if (!target_.Write(data, size)) {
    writeFailed_ = true;
    return 0;
  }
  received_ += size;
  curl_off_t expected = -1;
  curl_.easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
  if (!progress_.OnData(received_, expected > 0 ? static_cast<std::uint64_t>(expected) : 0)) {
    aborted_ = true;
    return 0;
  }
  return size;
}

}  // namespace download
