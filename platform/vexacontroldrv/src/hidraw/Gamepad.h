#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "hidraw/ButtonEdges.h"

namespace vexa::hidraw {

// The buttons of a microphone's gamepad interface (gamepad mode), as 0x700 codes. It has no Stop.
std::span<const ButtonBit> GamepadButtons();

// The 16-bit little-endian button mask of a gamepad input report: from byte 0, or from byte 1
// when the interface's descriptor uses report ids (byte 0 is then the id). nullopt when the report
// is too short to hold it; bytes after the mask (axes, padding) are not looked at.
std::optional<std::uint16_t> GamepadMask(std::span<const std::uint8_t> report, bool usesReportIds);

}  // namespace vexa::hidraw
