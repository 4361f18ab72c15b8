#include "hidraw/Leds.h"

#include <algorithm>
#include <span>

namespace vexa::hidraw {

namespace {

constexpr std::uint8_t Bits(LedLevel level, unsigned shift) {
  return static_cast<std::uint8_t>(static_cast<unsigned>(level) << shift);
}

struct DisplayLook {
  std::uint32_t displayState;
  LedLook look;
};

// Microphones light the record LED while recording (with the insert LED in insert mode) and the
// instruction LED in command mode. Default, stop, play and every state not listed leave all off.
constexpr std::array<DisplayLook, 5> kMicrophoneLooks{{
    {6, {.recordGreen = LedLevel::On, .insertGreen = LedLevel::On}},  // recording, insert mode
    {7, {.recordRed = LedLevel::On}},                                 // recording, overwrite mode
    {9, {.recordRed = LedLevel::SlowBlink}},                          // recording, blinking
    {10, {.instructionGreen = LedLevel::On}},                         // command mode
    {11, {.instructionGreen = LedLevel::SlowBlink}},                  // command mode, blinking
}};

LedLook LookIn(std::span<const DisplayLook> table, std::uint32_t displayState) {
  const auto found = std::find_if(table.begin(), table.end(),
                                  [displayState](const DisplayLook& d) { return d.displayState == displayState; });
  return found != table.end() ? found->look : LedLook{};
}

}  // namespace

std::array<std::uint8_t, 3> LedFields(const LedLook& look) {
  return {
      static_cast<std::uint8_t>(Bits(look.recordGreen, 0) | Bits(look.recordRed, 2) | Bits(look.instructionGreen, 4) |
                                Bits(look.instructionRed, 6)),
      static_cast<std::uint8_t>(Bits(look.insertGreen, 4) | Bits(look.insertRed, 6)),
      static_cast<std::uint8_t>(Bits(look.f4, 0) | Bits(look.f3, 2) | Bits(look.f2, 4) | Bits(look.f1, 6)),
  };
}

std::optional<std::array<std::uint8_t, 3>> LedFieldsFor(Family family, std::uint32_t displayState) {
  switch (family) {
    case Family::HandMicrophone:
    case Family::GamepadModeMicrophone:
      return LedFields(LookIn(kMicrophoneLooks, displayState));
    case Family::FootControl:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vexa::hidraw
