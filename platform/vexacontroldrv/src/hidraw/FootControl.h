#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "hidraw/ButtonEdges.h"

namespace vexa::hidraw {

// The pedals of a foot control, as 0x700 codes; the 3-pedal model has no EOL pedal.
std::span<const ButtonBit> FootControlButtons();

// The pedal mask of a foot control's input report: byte 0, or byte 1 when the interface's
// descriptor uses report ids. nullopt for a report too short to hold it.
std::optional<std::uint8_t> FootControlMask(std::span<const std::uint8_t> report, bool usesReportIds = false);

}  // namespace vexa::hidraw
