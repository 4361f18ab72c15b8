#include "TestText.h"

#include "runtime/UtfConversion.h"

namespace testsupport {

std::string Utf8(std::u16string_view text) {
  // Replacing, so that a broken text still shows in a failure message.
  return runtime::Utf16ToUtf8Replacing(text);
}

std::string Utf8OrNull(const char16_t* text) {
  return text == nullptr ? std::string("<null>") : Utf8(text);
}

}  // namespace testsupport
