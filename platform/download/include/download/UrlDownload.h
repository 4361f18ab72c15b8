#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

// Stand-in for the URL moniker download service: a synchronous download of a URL into a file,
// reporting progress to a status callback and failing with the URL-moniker result codes. libcurl
// does the transfer; it is opened when the first download needs it (CurlLibrary.h), and without
// it every download ends as kNoSession.
namespace download {

class CurlLibrary;

// The status callback of a download. OnProgress receives the bytes received so far and the
// expected size (0 while unknown), both capped at 32 bits, a status code and an optional status
// text (null when there is none). Any result other than 0 (S_OK) aborts the download, which then
// ends with E_ABORT.
class IBindStatusCallback {
 public:
  virtual ~IBindStatusCallback() = default;
  virtual std::int32_t OnProgress(std::uint32_t progress, std::uint32_t progressMax, std::uint32_t statusCode,
                                  const char* statusText) = 0;
};

// Limits that end a download which would otherwise never end. Their defaults are what users get;
// tests lower them.
struct DownloadLimits {
  // A transfer slower than 1 byte/s for this long ends as a connection time-out.
  std::chrono::seconds stallTime{60};
  // A download still going on after this long ends as a connection time-out, however steadily
  // its bytes come: a server dripping just above the stall limit would otherwise hold the update
  // (and every later one, which waits for it) for good.
  std::chrono::seconds deadline{900};
  // A file larger than this ends as a download failure.
  std::uint64_t maxBytes = std::uint64_t{512} * 1024 * 1024;
  // Progress is reported at most this often while data arrives, and once at the end.
  std::chrono::milliseconds progressInterval{250};

  // The defaults, with ZELCOR_UPDATE_STALL_SECONDS, ZELCOR_UPDATE_DOWNLOAD_DEADLINE_SECONDS and
  // ZELCOR_UPDATE_MAX_DOWNLOAD_BYTES (positive decimal numbers) in their place when set; anything
  // else keeps the default.
  static DownloadLimits FromEnvironment();
};

struct DownloadOptions {
  DownloadLimits limits;
  // A file of trusted certificate authorities (PEM) in place of the system's; empty: the system's.
  std::filesystem::path caFile;
  // The libcurl the download uses; null: the process's own (CurlLibrary::Process()).
  CurlLibrary* library = nullptr;
};

// Downloads url into target, which is created anew (an existing file or link of that name is
// replaced, never followed) with mode 0700 and removed again when the download fails. Only https
// URLs are fetched, with certificate and host name checks; plain http only to a loopback address.
// Redirects are followed to https only. stop aborts a running download (E_ABORT).
// Returns 0 (S_OK) or a URL-moniker result code (ResultCodes.h).
std::int32_t URLDownloadToFile(const std::string& url, const std::filesystem::path& target,
                               IBindStatusCallback* callback, const DownloadOptions& options = {},
                               std::stop_token stop = {});

// The same into the file open for writing as target, which the caller created and keeps: its
// name, its removal after a failure and its descriptor are the caller's. The bytes are written
// from target's position on.
std::int32_t URLDownloadToDescriptor(const std::string& url, int target, IBindStatusCallback* callback,
                                     const DownloadOptions& options = {}, std::stop_token stop = {});

}  // namespace download
