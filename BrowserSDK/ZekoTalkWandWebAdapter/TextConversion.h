#pragma once

#include <string>
#include <string_view>

namespace adapter {

// UTF-16 to UTF-8. Strict: any invalid sequence (a lone surrogate) makes the result empty.
std::string Utf16ToUtf8Strict(std::u16string_view text);
// UTF-16 to UTF-8, each invalid sequence replaced by U+FFFD.
std::string Utf16ToUtf8Replacing(std::u16string_view text);
// UTF-8 to UTF-16, each invalid byte sequence replaced by U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace adapter
