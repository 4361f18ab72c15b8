#pragma once

// UTF-16 texts of the controller boundary as narrow UTF-8, so that expectations read as plain
// string literals and failures print legibly.

#include <string>
#include <string_view>

namespace testsupport {

std::string Utf8(std::u16string_view text);
// Null stays distinguishable from an empty text.
std::string Utf8OrNull(const char16_t* text);

}  // namespace testsupport
