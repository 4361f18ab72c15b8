#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateSettings.h"

#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "download/CurlLibrary.h"
#include "download/ResultCodes.h"

namespace adapter {

std::int32_t DownloadWithEnvironmentLimits(const std::string& url, const std::filesystem::path& /*target*/,
                                           int targetFd, download::IBindStatusCallback* callback,
                                           std::stop_token stop) {
  download::DownloadOptions options;
  options.limits = download::DownloadLimits::FromEnvironment();
  const std::int32_t result = download::URLDownloadToDescriptor(url, targetFd, callback, options, std::move(stop));
  // Without libcurl every update ends as "No session."; the trace log says which library is
  // missing and why.
  if (result == download::kNoSession) {
    if (const std::string& problem = download::CurlLibrary::Process().Problem(); !problem.empty()) {
      TRACE_ERROR(0, problem.c_str());
    }
  }
  return result;
}

}  // namespace adapter
