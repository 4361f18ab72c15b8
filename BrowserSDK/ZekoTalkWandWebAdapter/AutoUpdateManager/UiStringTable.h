#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/KeyboardLayout.h"

namespace adapter {

// Ids of the adapter's own strings: the title of both update notifications and their texts.
inline constexpr std::uint32_t kUiNotificationTitle = 103;
inline constexpr std::uint32_t kUiUpdateFailed = 9001;
inline constexpr std::uint32_t kUiUpdateSucceeded = 9002;

// The strings of one language (a Windows language id), UTF-8.
struct UiStringLanguage {
  std::uint16_t language;
  std::string_view title;    // 103
  std::string_view failure;  // 9001
  std::string_view success;  // 9002
};

// Product data: the adapter's strings in every language it speaks, by ascending language id.
extern const std::array<UiStringLanguage, 15> kUiStringTable;

// The string id in the text language of layout (KeyboardLayout::TextLanguage), exactly that
// language or else English (United States), at most 255 UTF-16 units; empty for an unknown id.
std::u16string LoadUiString(std::uint32_t id, runtime::KeyboardLayout layout);
// The same in the language of the user's locale.
std::u16string LoadUiString(std::uint32_t id);

}  // namespace adapter
