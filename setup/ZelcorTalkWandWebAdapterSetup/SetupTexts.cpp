#include "ZelcorTalkWandWebAdapterSetup/SetupTexts.h"

#include <algorithm>
#include <string_view>

#include "ZelcorTalkWandWebAdapterSetup/SetupTextTable.h"

namespace setup {

namespace {

constexpr std::uint16_t kEnglishUnitedStates = 1033;
constexpr std::size_t kMaxCharacters = 255;

std::string_view Lookup(std::uint16_t language, std::size_t index) {
  const auto found = std::find_if(kSetupTextTable.begin(), kSetupTextTable.end(),
                                  [language](const SetupTextLanguage& entry) { return entry.language == language; });
  return found == kSetupTextTable.end() ? std::string_view{} : found->texts[index];
}

// The first 255 characters (code points) of a UTF-8 text.
std::string_view Limited(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && characters++ == kMaxCharacters) {
      return text.substr(0, at);
    }
  }
  return text;
}

}  // namespace

std::string SetupTexts::LoadSetupText(std::uint32_t id) const {
  const auto slot = std::find(kSetupTextIds.begin(), kSetupTextIds.end(), id);
  if (slot == kSetupTextIds.end()) {
    return {};
  }
  const auto index = static_cast<std::size_t>(slot - kSetupTextIds.begin());
  std::string_view text = Lookup(language_, index);
  if (text.empty()) {
    text = Lookup(kEnglishUnitedStates, index);
  }
  return std::string(Limited(text));
}

}  // namespace setup
