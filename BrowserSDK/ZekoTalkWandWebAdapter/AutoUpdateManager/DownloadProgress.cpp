/*
 * Turns each progress report of a download into one Info line for the browser, such as
 * "Downloading 512 of 2048", with the status text appended if there is one; without a host the
 * report is dropped.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/DownloadProgress.h"

#include <string>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"

namespace adapter {

std::int32_t DownloadProgress::OnProgress(std::uint32_t progress, std::uint32_t progressMax,
                                          std::uint32_t /*statusCode*/, const char* statusText) {
  if (app != nullptr) {
    std::string line = "Downloading " + std::to_string(progress) + " of " + std::to_string(progressMax);
    if (statusText != nullptr) {
      line += " ";
      line += statusText;
    }
    UPDATE_INFO(*app, u"DownloadPackage", line);
  }
  return 0;
}

}  // namespace adapter
