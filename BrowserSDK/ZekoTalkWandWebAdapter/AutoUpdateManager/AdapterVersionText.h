#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace adapter {

// The numbers of a version text such as "1.2.30.4": split at every "." (a trailing "." adds no
// part), each part read like std::stoi in base 10 (leading white space, an optional sign, at least
// one digit, anything after the digits ignored: "7rc" is 7). A part without a number, or one out
// of the signed 32-bit range, makes the whole text invalid: an empty list.
std::vector<std::int32_t> ParseAdapterVersion(std::string_view text);

// The first four numbers of a parsed version as the unsigned fields they are compared as;
// missing ones are 0, further ones ignored.
std::array<std::uint32_t, 4> VersionFields(const std::vector<std::int32_t>& numbers);

// The name of a version folder: exactly four decimal numbers (digits only, each within 32 bits)
// separated by dots; nullopt for any other name.
std::optional<std::array<std::uint32_t, 4>> VersionFolderName(std::string_view name);

}  // namespace adapter
