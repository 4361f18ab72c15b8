/*
 * Builds a DownloadLimits from three environment variables. FromEnvironment starts with a
 * default-constructed value and replaces a field only when its variable holds an acceptable
 * number, so a missing or malformed setting silently leaves that field's default in place.
 */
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
  // from_chars stops at the first character it cannot use, so the end check is what rejects "10s",
  // which would otherwise count as 10.
  if (error != std::errc() || end != text.data() + text.size() || number == 0) return std::nullopt;
  return number;
}

// libcurl takes both times as a long.
std::optional<std::chrono::seconds> SecondsFromEnvironment(const char* name) {
  const auto seconds = PositiveNumberFromEnvironment(name);
  // A larger value is refused, not clamped: with a 32-bit long, 2147483648 leaves the default in
  // force.
  if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<long>::max())) return std::nullopt;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
}

}  // namespace

DownloadLimits DownloadLimits::FromEnvironment() {
  DownloadLimits limits;
  if (const auto stall = SecondsFromEnvironment("ZELCOR_UPDATE_STALL_SECONDS")) limits.stallTime = *stall;
  if (const auto deadline = SecondsFromEnvironment("ZELCOR_UPDATE_DOWNLOAD_DEADLINE_SECONDS")) {
    limits.deadline = *deadline;
  }
  if (const auto bytes = PositiveNumberFromEnvironment("ZELCOR_UPDATE_MAX_DOWNLOAD_BYTES")) limits.maxBytes = *bytes;
  return limits;
}

}  // namespace download
