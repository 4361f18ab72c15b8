#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>

#include "download/UrlDownload.h"

namespace download {

namespace {

// A positive decimal number and nothing else: signs, spaces, an empty value and overflow do not count.
std::optional<std::uint64_t> PositiveNumberFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number == 0) return std::nullopt;
  return number;
}

}  // namespace

DownloadLimits DownloadLimits::FromEnvironment() {
  DownloadLimits limits;
  // libcurl takes the stall time as a long.
  if (const auto seconds = PositiveNumberFromEnvironment("ZELCOR_UPDATE_STALL_SECONDS");
      seconds && *seconds <= static_cast<std::uint64_t>(std::numeric_limits<long>::max())) {
    limits.stallTime = std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
  }
  if (const auto bytes = PositiveNumberFromEnvironment("ZELCOR_UPDATE_MAX_DOWNLOAD_BYTES")) limits.maxBytes = *bytes;
  return limits;
}

}  // namespace download
