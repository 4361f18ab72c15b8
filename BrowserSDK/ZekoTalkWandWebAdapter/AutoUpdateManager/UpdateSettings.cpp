#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateSettings.h"

namespace adapter {

std::int32_t DownloadWithEnvironmentLimits(const std::string& url, const std::filesystem::path& target,
                                           download::IBindStatusCallback* callback, std::stop_token stop) {
  download::DownloadOptions options;
  options.limits = download::DownloadLimits::FromEnvironment();
  return download::URLDownloadToFile(url, target, callback, options, std::move(stop));
}

}  // namespace adapter
