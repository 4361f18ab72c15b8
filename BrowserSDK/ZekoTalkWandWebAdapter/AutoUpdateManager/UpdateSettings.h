#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "download/UrlDownload.h"
#include "package/PackageSignature.h"
#include "package/TrustedKey.h"

namespace adapter {

// Downloads url into the file open for writing as targetFd, which is named target (for messages:
// the bytes go to the descriptor, never by the name), reporting progress to callback; stop aborts
// it. Returns 0 (S_OK) or a URL-moniker result code; the file is the caller's either way.
using DownloadFunction =
    std::function<std::int32_t(const std::string& url, const std::filesystem::path& target, int targetFd,
                               download::IBindStatusCallback* callback, std::stop_token stop)>;

// The download of the platform with the limits the environment sets (ZELCOR_UPDATE_STALL_SECONDS,
// ZELCOR_UPDATE_DOWNLOAD_DEADLINE_SECONDS, ZELCOR_UPDATE_MAX_DOWNLOAD_BYTES).
std::int32_t DownloadWithEnvironmentLimits(const std::string& url, const std::filesystem::path& target, int targetFd,
                                           download::IBindStatusCallback* callback, std::stop_token stop);

// What an update run works with besides its version and deployment flag. The defaults are the
// adapter's; tests put local stand-ins in their place.
struct UpdateSettings {
  DownloadFunction download = DownloadWithEnvironmentLimits;
  // The key a downloaded package must be signed with before it is run.
  package::PublicKey trustedKey = package::kTrustedPublicKey;
  // The program whose version folder's siblings the clean-up looks at, and whose per-user
  // installation a package installation supersedes; empty: the running program.
  std::filesystem::path executable;
  // How long the run waits for the setup it started.
  std::chrono::milliseconds setupWait{20000};
};

}  // namespace adapter
