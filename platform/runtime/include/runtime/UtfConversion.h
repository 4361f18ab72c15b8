#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace runtime {

// The one UTF-8/UTF-16 converter of the programs and libraries.
//
// Strict conversions refuse any invalid input. Replacing conversions put one U+FFFD in place of
// each maximal invalid subpart (the longest start of a well-formed sequence, or one byte that
// cannot start one), the usual practice for decoders: "C0 80" gives two, a truncated "E2 82" one.
// In UTF-16 a surrogate without its partner is invalid and replaced on its own.

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8);
std::u16string Utf8ToUtf16Replacing(std::string_view utf8);

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16);
std::string Utf16ToUtf8Replacing(std::u16string_view utf16);

}  // namespace runtime
