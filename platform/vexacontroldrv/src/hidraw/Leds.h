#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "hidraw/Catalogue.h"

namespace vexa::hidraw {

// How one LED shows: two bits of an LED field.
enum class LedLevel : std::uint8_t { Off = 0, SlowBlink = 1, FastBlink = 2, On = 3 };

// Every LED a microphone has; each unnamed one is off.
struct LedLook {
  LedLevel recordGreen = LedLevel::Off;
  LedLevel recordRed = LedLevel::Off;
  LedLevel instructionGreen = LedLevel::Off;
  LedLevel instructionRed = LedLevel::Off;
  LedLevel insertGreen = LedLevel::Off;
  LedLevel insertRed = LedLevel::Off;
  LedLevel f1 = LedLevel::Off;
  LedLevel f2 = LedLevel::Off;
  LedLevel f3 = LedLevel::Off;
  LedLevel f4 = LedLevel::Off;
};

// The three LED fields of the set-LEDs command (report bytes 6, 7 and 8) for a look.
std::array<std::uint8_t, 3> LedFields(const LedLook& look);

// The LED fields for a display state of the driver interface. The device keeps no LED state of
// its own, so this is the whole state, sent each time. Display states the table does not name
// show all LEDs off. nullopt: the family has no LEDs (foot controls), nothing to send.
std::optional<std::array<std::uint8_t, 3>> LedFieldsFor(Family family, std::uint32_t displayState);

}  // namespace vexa::hidraw
