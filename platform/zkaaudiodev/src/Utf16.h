#pragma once

#include <string>
#include <string_view>

namespace zka {

// UTF-8 to UTF-16 for log messages; a malformed sequence becomes U+FFFD rather than failing,
// since environment values are whatever the session put there.
std::u16string ToUtf16(std::string_view utf8);

}  // namespace zka
