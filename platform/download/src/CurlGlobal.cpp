#include "CurlGlobal.h"

#include <curl/curl.h>

#include <mutex>

namespace download {

bool CurlGlobal::Ensure() noexcept {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

}  // namespace download
