// The LED fields each display state puts on a microphone.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "HexBytes.h"
#include "hidraw/Catalogue.h"
#include "hidraw/Leds.h"

namespace {

using hidrawtest::ToHex;
using vexa::hidraw::Family;
using vexa::hidraw::LedFields;
using vexa::hidraw::LedFieldsFor;
using vexa::hidraw::LedLevel;
using vexa::hidraw::LedLook;

TEST(LedsTest, LooksGiveTheirFieldBits) {
  struct Case {
    const char* what;
    LedLook look;
    const char* fields;
  };
  const std::vector<Case> cases{
      {"all off", {}, "00 00 00"},
      {"recording in insert mode", {.recordGreen = LedLevel::On, .insertGreen = LedLevel::On}, "03 30 00"},
      {"recording in overwrite mode", {.recordRed = LedLevel::On}, "0C 00 00"},
      {"standby insert", {.recordGreen = LedLevel::SlowBlink, .insertGreen = LedLevel::SlowBlink}, "01 10 00"},
      {"standby overwrite", {.recordRed = LedLevel::SlowBlink}, "04 00 00"},
      {"instruction", {.instructionGreen = LedLevel::FastBlink, .instructionRed = LedLevel::On}, "E0 00 00"},
      {"insert red", {.insertRed = LedLevel::FastBlink}, "00 80 00"},
      {"function keys",
       {.f1 = LedLevel::On, .f2 = LedLevel::SlowBlink, .f3 = LedLevel::FastBlink, .f4 = LedLevel::On},
       "00 00 DB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(LedFields(c.look)), c.fields) << c.what;
  }
}

TEST(LedsTest, EachDisplayStateOfEachFamily) {
  struct Case {
    std::uint32_t displayState;
    const char* fields;
  };
  const std::vector<Case> microphone{
      {0, "00 00 00"},  {1, "00 00 00"},  {2, "00 00 00"},  {3, "00 00 00"},           {4, "00 00 00"},
      {5, "00 00 00"},  {6, "03 30 00"},  {7, "0C 00 00"},  {8, "00 00 00"},           {9, "04 00 00"},
      {10, "30 00 00"}, {11, "10 00 00"}, {12, "00 00 00"}, {0xFFFFFFFFU, "00 00 00"},
  };
  for (Family family : {Family::HandMicrophone, Family::GamepadModeMicrophone}) {
    for (const Case& c : microphone) {
      const std::optional<std::array<std::uint8_t, 3>> fields = LedFieldsFor(family, c.displayState);
      ASSERT_TRUE(fields.has_value()) << c.displayState;
      EXPECT_EQ(ToHex(*fields), c.fields) << "display state " << c.displayState;
    }
  }
  for (const Case& c : microphone) {
    EXPECT_EQ(LedFieldsFor(Family::FootControl, c.displayState), std::nullopt) << c.displayState;
  }
}

}  // namespace
