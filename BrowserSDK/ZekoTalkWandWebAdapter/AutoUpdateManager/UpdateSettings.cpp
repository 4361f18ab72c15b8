#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateSettings.h"

namespace adapter {

std::int32_t DownloadWithEnvironmentLimits(const std::string& url, const std::filesystem::path& /*target*/,
                                           int targetFd, download::IBindStatusCallback* callback,
                                           std::stop_token stop) {
  download::DownloadOptions options;
  options.limits = download::DownloadLimits::FromEnvironment();
  return download::URLDownloadToDescriptor(url, targetFd, callback, options, std::move(stop));
}

}  // namespace adapter
