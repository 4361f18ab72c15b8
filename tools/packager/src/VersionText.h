#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace packager {

// "major.minor.build.patch", four decimal numbers of 0 to 65535 (the version record holds 16 bits
// each); nothing else, no sign, no spaces.
std::optional<std::array<std::uint16_t, 4>> ParseVersion(std::string_view text);
std::string FormatVersion(const std::array<std::uint32_t, 4>& version);

}  // namespace packager
