/*
 * Converts between dotted version text and four numbers, refusing text that does not have exactly
 * four parts in range.
 */
#include "VersionText.h"

namespace packager {

std::optional<std::array<std::uint16_t, 4>> ParseVersion(std::string_view text) {
  std::array<std::uint16_t, 4> version{};
  std::size_t part = 0;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  // Runs one step past the end, so that the last number is closed like one before a dot. "1.2.3"
  // ends with part at 3 and is refused; "1..2.3" fails at the second dot with no digits.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0 || part == version.size()) {
        return std::nullopt;
      }
      version[part++] = static_cast<std::uint16_t>(value);
      value = 0;
      digits = 0;
      continue;
    }
    if (text[i] < '0' || text[i] > '9' || ++digits > 5) {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    if (value > 0xFFFF) {
      return std::nullopt;
    }
  }
  if (part != version.size()) {
    return std::nullopt;
  }
  return version;
}

std::string FormatVersion(const std::array<std::uint32_t, 4>& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

}  // namespace packager
