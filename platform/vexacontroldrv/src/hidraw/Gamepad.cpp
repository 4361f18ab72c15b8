#include "hidraw/Gamepad.h"

#include <array>

namespace vexa::hidraw {

namespace {

constexpr std::array kButtons{
    ButtonBit{0, 12, 13},   // Rewind
    ButtonBit{1, 4, 5},     // Play
    ButtonBit{2, 14, 15},   // Fast forward
    ButtonBit{4, 8, 9},     // Insert
    ButtonBit{5, 6, 7},     // Record
    ButtonBit{6, 18, 19},   // Command
    ButtonBit{9, 42, 43},   // Instruction
    ButtonBit{10, 44, 45},  // F1
    ButtonBit{11, 46, 47},  // F2
    ButtonBit{12, 48, 49},  // F3
    ButtonBit{13, 50, 51},  // F4
    ButtonBit{14, 10, 11},  // EOL
};

}  // namespace

std::span<const ButtonBit> GamepadButtons() {
  return kButtons;
}

std::optional<std::uint16_t> GamepadMask(std::span<const std::uint8_t> report, bool usesReportIds) {
  const std::size_t at = usesReportIds ? 1 : 0;
  if (report.size() < at + 2) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(report[at] | (report[at + 1] << 8));
}

}  // namespace vexa::hidraw
