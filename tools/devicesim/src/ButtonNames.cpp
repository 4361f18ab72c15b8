#include "devicesim/ButtonNames.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace devicesim {

namespace {

constexpr std::array<ButtonName, 17> kButtons{{
    {"Stop", 2, 3},
    {"Play", 4, 5},
    {"Record", 6, 7},
    {"Insert", 8, 9},
    {"EOL", 10, 11},
    {"FastRewind", 12, 13},
    {"FastForward", 14, 15},
    {"Cmd", 18, 19},
    {"PSToggle", 20, 21},
    {"Trigger", 22, 23},
    {"Instruction", 42, 43},
    {"Function1", 44, 45},
    {"Function2", 46, 47},
    {"Function3", 48, 49},
    {"Function4", 50, 51},
    {"Smart1", 52, 53},
    {"Smart2", 54, 55},
}};

// Some devices send Stop, Play and Record under a second pair of codes.
constexpr std::array<ButtonName, 3> kSecondCodes{{{"Stop", 24, 25}, {"Play", 26, 27}, {"Record", 28, 29}}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kAliases{{
    {"Command", "Cmd"},
    {"PlayStopToggle", "PSToggle"},
}};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::span<const ButtonName> Buttons() {
  return kButtons;
}

const ButtonName* FindButton(std::string_view name) {
  for (const auto& [alias, target] : kAliases) {
    if (EqualsIgnoringCase(name, alias)) {
      name = target;
    }
  }
  for (const ButtonName& button : Buttons()) {
    if (EqualsIgnoringCase(name, button.name)) {
      return &button;
    }
  }
  return nullptr;
}

std::string DescribeButtonCode(std::uint16_t code) {
  const auto describe = [code](std::span<const ButtonName> buttons) -> std::string {
    for (const ButtonName& button : buttons) {
      if (code == button.pressed) {
        return std::string(button.name) + " pressed";
      }
      if (code == button.released) {
        return std::string(button.name) + " released";
      }
    }
    return {};
  };
  std::string text = describe(Buttons());
  if (text.empty()) {
    text = describe(kSecondCodes);
  }
  return text.empty() ? "code " + std::to_string(code) : text;
}

}  // namespace devicesim
