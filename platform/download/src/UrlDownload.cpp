#include "download/UrlDownload.h"

#include <utility>

#include "CurlGlobal.h"
#include "CurlTransfer.h"
#include "ProgressReporter.h"
#include "TargetFile.h"
#include "download/ResultCodes.h"
#include "download/UrlPolicy.h"
#include "shell/SafeRemoval.h"

namespace download {

// Nothing is requested, and the target is left alone, until the URL passed the policy. A target
// that cannot be created, a failed write and a failed close end as kDownloadFailure.
std::int32_t URLDownloadToFile(const std::string& url, const std::filesystem::path& target,
                               IBindStatusCallback* callback, const DownloadOptions& options, std::stop_token stop) {
  try {
    if (!CurlGlobal::Ensure()) return kNoSession;
    const UrlCheck check = CheckUrl(url);
    if (check.code != kOk) return check.code;
    if (stop.stop_requested()) return kAbort;
    TargetFile file(target);
    if (!file.Valid()) return kDownloadFailure;
    ProgressReporter progress(callback, options.limits.progressInterval);
    CurlTransfer transfer(file, progress, options, std::move(stop));
    const std::int32_t result = transfer.Run(url, check.scheme);
    if (result != kOk) return result;
    if (!file.Keep()) return kDownloadFailure;
    if (!progress.OnEnd(transfer.Received())) {
      shell::RemoveFileNoFollow(target);
      return kAbort;
    }
    return kOk;
  } catch (...) {
    // Only allocations throw here.
    return kNoSession;
  }
}

std::int32_t URLDownloadToDescriptor(const std::string& url, int target, IBindStatusCallback* callback,
                                     const DownloadOptions& options, std::stop_token stop) {
  try {
    if (!CurlGlobal::Ensure()) return kNoSession;
    const UrlCheck check = CheckUrl(url);
    if (check.code != kOk) return check.code;
    if (stop.stop_requested()) return kAbort;
    if (target < 0) return kDownloadFailure;
    TargetFile file = TargetFile::Borrowed(target);
    ProgressReporter progress(callback, options.limits.progressInterval);
    CurlTransfer transfer(file, progress, options, std::move(stop));
    const std::int32_t result = transfer.Run(url, check.scheme);
    if (result != kOk) return result;
    if (!progress.OnEnd(transfer.Received())) return kAbort;
    return kOk;
  } catch (...) {
    return kNoSession;
  }
}

}  // namespace download
