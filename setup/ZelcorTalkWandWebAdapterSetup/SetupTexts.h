#pragma once

#include <cstdint>
#include <string>

#include "runtime/KeyboardLayout.h"

namespace setup {

using runtime::KeyboardLayout;

// The setup texts in the language of a keyboard layout.
class SetupTexts {
 public:
  explicit SetupTexts(KeyboardLayout layout) noexcept : language_(TextLanguage(layout)) {}

  // The language whose texts a layout shows (KeyboardLayout::TextLanguage).
  static std::uint16_t TextLanguage(KeyboardLayout layout) noexcept { return layout.TextLanguage(); }

  std::uint16_t Language() const noexcept { return language_; }
  // The text of id in the language, UTF-8, at most 255 characters. A language without texts, and a
  // text missing or empty in the language, give the English (United States) text; an id that is no
  // setup text gives an empty text.
  std::string LoadSetupText(std::uint32_t id) const;

 private:
  std::uint16_t language_;
};

}  // namespace setup
