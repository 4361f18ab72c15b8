#include "download/UrlDownload.h"

#include <utility>

#include "CurlFunctions.h"
#include "CurlTransfer.h"
#include "ProgressReporter.h"
#include "TargetFile.h"
#include "download/CurlLibrary.h"
#include "download/ResultCodes.h"
#include "download/UrlPolicy.h"

namespace download {

namespace {

// Nothing is requested, and the target is not made (makeTarget not called), until libcurl is
// there and the URL passed the policy. A target that cannot be made, a failed write and a failed
// close end as kDownloadFailure.
template <typename MakeTarget>
std::int32_t Download(const std::string& url, MakeTarget makeTarget, IBindStatusCallback* callback,
                      const DownloadOptions& options, std::stop_token stop) {
  try {
    CurlLibrary& library = options.library != nullptr ? *options.library : CurlLibrary::Process();
    const CurlFunctions* curl = library.Functions();
    if (curl == nullptr) return kNoSession;
    const UrlCheck check = CheckUrl(url, library);
    if (check.code != kOk) return check.code;
    if (stop.stop_requested()) return kAbort;
    TargetFile file = makeTarget();
    if (!file.Valid()) return kDownloadFailure;
    ProgressReporter progress(callback, options.limits.progressInterval);
    CurlTransfer transfer(*curl, file, progress, options, std::move(stop));
    const std::int32_t result = transfer.Run(url, check.scheme);
    if (result != kOk) return result;
    if (!file.Keep()) return kDownloadFailure;
    if (!progress.OnEnd(transfer.Received())) {
      file.Discard();
      return kAbort;
    }
    return kOk;
  } catch (...) {
    // Only allocations throw here.
    return kNoSession;
  }
}

}  // namespace

std::int32_t URLDownloadToFile(const std::string& url, const std::filesystem::path& target,
                               IBindStatusCallback* callback, const DownloadOptions& options, std::stop_token stop) {
  return Download(
      url, [&target] { return TargetFile(target); }, callback, options, std::move(stop));
}

std::int32_t URLDownloadToDescriptor(const std::string& url, int target, IBindStatusCallback* callback,
                                     const DownloadOptions& options, std::stop_token stop) {
  return Download(
      url, [target] { return TargetFile::Borrowed(target); }, callback, options, std::move(stop));
}

}  // namespace download
