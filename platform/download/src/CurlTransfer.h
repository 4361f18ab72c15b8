#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "CurlFunctions.h"
#include "ProgressReporter.h"
#include "TargetFile.h"
#include "download/UrlDownload.h"
#include "download/UrlPolicy.h"

namespace download {

// One libcurl transfer of a URL the policy allowed into a target file. Run drives it through a
// multi handle so that a stop request wakes the wait at once instead of at libcurl's next tick.
class CurlTransfer {
 public:
  CurlTransfer(const CurlFunctions& curl, TargetFile& target, ProgressReporter& progress,
               const DownloadOptions& options, std::stop_token stop);

  // The result code of the transfer; kOk when the whole body is in the target.
  std::int32_t Run(const std::string& url, UrlScheme scheme);
  std::uint64_t Received() const noexcept { return received_; }

 private:
  struct EasyDeleter {
    decltype(CurlFunctions::easy_cleanup) cleanup;
    void operator()(CURL* easy) const noexcept { cleanup(easy); }
  };
  struct MultiDeleter {
    decltype(CurlFunctions::multi_cleanup) cleanup;
    void operator()(CURLM* multi) const noexcept { cleanup(multi); }
  };

  bool Configure(const std::string& url, UrlScheme scheme);
  CURLcode Perform();
  static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  std::size_t Write(const char* data, std::size_t size) noexcept;

  const CurlFunctions& curl_;
  TargetFile& target_;
  ProgressReporter& progress_;
  const DownloadOptions& options_;
  std::stop_token stop_;
  std::uint64_t received_ = 0;
  bool aborted_ = false;
  bool writeFailed_ = false;
  std::unique_ptr<CURL, EasyDeleter> easy_{nullptr, EasyDeleter{curl_.easy_cleanup}};
  std::unique_ptr<CURLM, MultiDeleter> multi_{nullptr, MultiDeleter{curl_.multi_cleanup}};
};

}  // namespace download
