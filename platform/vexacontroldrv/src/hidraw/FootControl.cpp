#include "hidraw/FootControl.h"

#include <array>

namespace vexa::hidraw {

namespace {

constexpr std::array kPedals{
    ButtonBit{0, 12, 13},  // Rewind
    ButtonBit{1, 4, 5},    // Play
    ButtonBit{2, 14, 15},  // Fast forward
    ButtonBit{3, 10, 11},  // EOL (4th pedal)
};

}  // namespace

std::span<const ButtonBit> FootControlButtons() {
  return kPedals;
}

std::optional<std::uint8_t> FootControlMask(std::span<const std::uint8_t> report, bool usesReportIds) {
  const std::size_t at = usesReportIds ? 1 : 0;
  if (report.size() < at + 1) {
    return std::nullopt;
  }
  return report[at];
}

}  // namespace vexa::hidraw
