// State masks of every family turned into 0x700 codes: the button maps, edges, sliders.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "hidraw/ButtonEdges.h"
#include "hidraw/FootControl.h"
#include "hidraw/Gamepad.h"
#include "hidraw/HandMicrophone.h"
#include "hidraw/ReportDescriptor.h"

namespace {

using hidrawtest::Bytes;
using hidrawtest::Hex;
using vexa::hidraw::ButtonBit;
using vexa::hidraw::ButtonEdges;
using Codes = std::vector<std::uint16_t>;

// The hand microphone's command-interface mask from report bytes 7 and 8.
std::uint32_t MicrophoneMask(std::uint8_t byte7, std::uint8_t byte8) {
  return static_cast<std::uint32_t>(byte7) | (static_cast<std::uint32_t>(byte8) << 8);
}

struct MapCase {
  const char* what;
  std::span<const ButtonBit> map;
  std::uint32_t mask;  // one button held
  Codes pressedThenReleased;
};

TEST(ButtonMapTest, EachButtonOfEachFamilyGivesItsCodes) {
  const auto mic = vexa::hidraw::HandMicrophoneButtons();
  const auto pad = vexa::hidraw::GamepadButtons();
  const auto foot = vexa::hidraw::FootControlButtons();
  const std::vector<MapCase> cases{
      {"microphone F1", mic, MicrophoneMask(0x02, 0), {44, 45}},
      {"microphone F2", mic, MicrophoneMask(0x04, 0), {46, 47}},
      {"microphone F3", mic, MicrophoneMask(0x08, 0), {48, 49}},
      {"microphone F4", mic, MicrophoneMask(0x10, 0), {50, 51}},
      {"microphone Command", mic, MicrophoneMask(0x20, 0), {18, 19}},
      {"microphone Record", mic, MicrophoneMask(0, 0x01), {6, 7}},
      {"microphone Stop", mic, MicrophoneMask(0, 0x02), {2, 3}},
      {"microphone Play", mic, MicrophoneMask(0, 0x04), {4, 5}},
      {"microphone Fast forward", mic, MicrophoneMask(0, 0x08), {14, 15}},
      {"microphone Rewind", mic, MicrophoneMask(0, 0x10), {12, 13}},
      {"microphone EOL", mic, MicrophoneMask(0, 0x20), {10, 11}},
      {"microphone Insert", mic, MicrophoneMask(0, 0x40), {8, 9}},
      {"microphone Instruction", mic, MicrophoneMask(0, 0x80), {42, 43}},
      {"microphone scan end is no button", mic, MicrophoneMask(0x01, 0), {}},
      {"microphone unused bit 6", mic, MicrophoneMask(0x40, 0), {}},
      {"microphone scan success is no button", mic, MicrophoneMask(0x80, 0), {}},
      {"gamepad Rewind", pad, 1U << 0, {12, 13}},
      {"gamepad Play", pad, 1U << 1, {4, 5}},
      {"gamepad Fast forward", pad, 1U << 2, {14, 15}},
      {"gamepad bit 3 unused", pad, 1U << 3, {}},
      {"gamepad Insert", pad, 1U << 4, {8, 9}},
      {"gamepad Record", pad, 1U << 5, {6, 7}},
      {"gamepad Command", pad, 1U << 6, {18, 19}},
      {"gamepad bit 7 unused", pad, 1U << 7, {}},
      {"gamepad bit 8 unused", pad, 1U << 8, {}},
      {"gamepad Instruction", pad, 1U << 9, {42, 43}},
      {"gamepad F1", pad, 1U << 10, {44, 45}},
      {"gamepad F2", pad, 1U << 11, {46, 47}},
      {"gamepad F3", pad, 1U << 12, {48, 49}},
      {"gamepad F4", pad, 1U << 13, {50, 51}},
      {"gamepad EOL", pad, 1U << 14, {10, 11}},
      {"gamepad bit 15 unused", pad, 1U << 15, {}},
      {"foot Rewind", foot, 1U << 0, {12, 13}},
      {"foot Play", foot, 1U << 1, {4, 5}},
      {"foot Fast forward", foot, 1U << 2, {14, 15}},
      {"foot EOL", foot, 1U << 3, {10, 11}},
      {"foot bit 4 unused", foot, 1U << 4, {}},
      {"foot bit 7 unused", foot, 1U << 7, {}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.what);
    ButtonEdges edges(c.map);
    EXPECT_EQ(edges.Feed(0), Codes{});
    Codes codes = edges.Feed(c.mask);
    const Codes released = edges.Feed(0);
    codes.insert(codes.end(), released.begin(), released.end());
    EXPECT_EQ(codes, c.pressedThenReleased);
  }
}

TEST(ButtonMapTest, NoFamilyReportsStopExceptTheMicrophone) {
  for (auto map : {vexa::hidraw::GamepadButtons(), vexa::hidraw::FootControlButtons()}) {
    for (const ButtonBit& b : map) {
      EXPECT_NE(b.pressed, 2);
      EXPECT_NE(b.released, 3);
    }
  }
}

struct SequenceCase {
  const char* what;
  std::vector<std::uint32_t> masks;
  std::vector<Codes> codes;  // one list per mask
};

void ExpectSequence(ButtonEdges& edges, const SequenceCase& c) {
  SCOPED_TRACE(c.what);
  ASSERT_EQ(c.masks.size(), c.codes.size());
  for (std::size_t i = 0; i < c.masks.size(); ++i) {
    EXPECT_EQ(edges.Feed(c.masks[i]), c.codes[i]) << "mask " << i << " = 0x" << std::hex << c.masks[i];
  }
}

TEST(ButtonEdgesTest, EdgesBetweenMasks) {
  const std::vector<SequenceCase> cases{
      {"what is held at attach is the baseline", {MicrophoneMask(0, 0x01), MicrophoneMask(0, 0x01), 0}, {{}, {}, {7}}},
      {"releases come before presses, each by ascending bit",
       {0, MicrophoneMask(0, 0x05), MicrophoneMask(0x02, 0x06)},
       {{}, {6, 4}, {7, 44, 2}}},
      {"several releases at once",
       {MicrophoneMask(0x3E, 0xFF), 0},
       {{}, {45, 47, 49, 51, 19, 7, 3, 5, 15, 13, 11, 9, 43}}},
      {"a repeated mask gives nothing", {0, MicrophoneMask(0, 0x04), MicrophoneMask(0, 0x04)}, {{}, {4}, {}}},
      {"scan flags changing alongside a button do not hide it",
       {0, MicrophoneMask(0x81, 0x04), MicrophoneMask(0x00, 0x04)},
       {{}, {4}, {}}},
  };
  for (const SequenceCase& c : cases) {
    ButtonEdges edges(vexa::hidraw::HandMicrophoneButtons());
    ExpectSequence(edges, c);
  }
}

TEST(ButtonEdgesTest, ResetMakesTheNextMaskABaselineAgain) {
  ButtonEdges edges(vexa::hidraw::HandMicrophoneButtons());
  edges.Feed(0);
  EXPECT_EQ(edges.Feed(MicrophoneMask(0, 0x04)), Codes{4});
  edges.Reset();
  EXPECT_EQ(edges.Feed(MicrophoneMask(0, 0x01)), Codes{});
  EXPECT_EQ(edges.Feed(0), Codes{7});
}

TEST(ButtonEdgesTest, MapsOrderedAnyWayGiveCodesByBit) {
  const ButtonBit shuffled[] = {{9, 100, 101}, {0, 102, 103}, {31, 104, 105}, {40, 106, 107}};
  ButtonEdges edges(shuffled);
  edges.Feed(0);
  EXPECT_EQ(edges.Feed(0xFFFFFFFFU), (Codes{102, 100, 104}));  // a bit beyond the mask is never mapped
  EXPECT_EQ(edges.Feed(0), (Codes{103, 101, 105}));
}

TEST(SliderTest, SlideSwitchModelsHaveTheirPositions) {
  struct Case {
    std::uint32_t code;
    std::vector<std::uint8_t> bits;  // of the mask, ascending
  };
  const std::vector<std::uint8_t> recordStopPlayRewind{8, 9, 10, 12};
  const std::vector<std::uint8_t> forwardStopPlayRewind{9, 10, 11, 12};
  const std::vector<Case> cases{
      {3210, recordStopPlayRewind},
      {3310, recordStopPlayRewind},
      {3510, recordStopPlayRewind},
      {3610, recordStopPlayRewind},
      {3710, recordStopPlayRewind},
      {3810, recordStopPlayRewind},
      {4010, recordStopPlayRewind},
      {3220, forwardStopPlayRewind},
      {3520, forwardStopPlayRewind},
      {3720, forwardStopPlayRewind},
      {0, {}},
      {3200, {}},
      {3500, {}},
      {3800, {}},
      {4000, {}},
      {5000, {}},
      {6001, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bits;
    for (const ButtonBit& b : vexa::hidraw::SliderFor(c.code)) {
      bits.push_back(b.bit);
    }
    std::sort(bits.begin(), bits.end());
    EXPECT_EQ(bits, c.bits) << c.code;
  }
}

TEST(SliderTest, OnlySliderChangesReportTheSliderAndMixedChangesTheButtons) {
  const std::vector<SequenceCase> recordStopPlayRewind{
      {"the example sequence: baseline, scan end let go, slider to Stop, F1",
       {MicrophoneMask(0x01, 0x04), MicrophoneMask(0x00, 0x04), MicrophoneMask(0x00, 0x02), MicrophoneMask(0x02, 0x02)},
       {{}, {}, {27, 24}, {44}}},
      {"round the positions: Stop, Play, Record, Rewind and back",
       {MicrophoneMask(0, 0x02), MicrophoneMask(0, 0x04), MicrophoneMask(0, 0x01), MicrophoneMask(0, 0x10),
        MicrophoneMask(0, 0x02)},
       {{}, {25, 26}, {27, 28}, {29, 12}, {13, 24}}},
      {"between two positions: released, then pressed",
       {MicrophoneMask(0, 0x02), MicrophoneMask(0, 0x00), MicrophoneMask(0, 0x04)},
       {{}, {25}, {26}}},
      {"slider and a button together: the buttons only, the slider taken over",
       {MicrophoneMask(0, 0x02), MicrophoneMask(0, 0x44), MicrophoneMask(0, 0x02)},
       {{}, {8}, {9}}},
      {"after a silent take-over the slider moves from its new position",
       {MicrophoneMask(0, 0x02), MicrophoneMask(0x20, 0x04), MicrophoneMask(0x20, 0x01)},
       {{}, {18}, {27, 28}}},
      {"the buttons that are no slider positions stay buttons",
       {MicrophoneMask(0, 0x02), MicrophoneMask(0, 0x0A), MicrophoneMask(0, 0xE2)},
       {{}, {14}, {15, 10, 8, 42}}},
  };
  for (const SequenceCase& c : recordStopPlayRewind) {
    ButtonEdges edges(vexa::hidraw::HandMicrophoneButtons());
    edges.SetSlider(vexa::hidraw::SliderFor(3210));
    ExpectSequence(edges, c);
  }
  ButtonEdges forward(vexa::hidraw::HandMicrophoneButtons());
  forward.SetSlider(vexa::hidraw::SliderFor(3220));
  ExpectSequence(forward, {"forward model: Fast forward is a position, Record a button",
                           {MicrophoneMask(0, 0x02), MicrophoneMask(0, 0x08), MicrophoneMask(0, 0x09)},
                           {{}, {25, 14}, {6}}});
}

TEST(SliderTest, SettingTheSliderLaterKeepsTheBaselineAndAnEmptyOneRestoresButtons) {
  ButtonEdges edges(vexa::hidraw::HandMicrophoneButtons());
  EXPECT_EQ(edges.Feed(MicrophoneMask(0, 0x04)), Codes{});
  // Identification ends after the first reports: the slider sitting at Play is no press.
  edges.SetSlider(vexa::hidraw::SliderFor(3210));
  EXPECT_EQ(edges.Feed(MicrophoneMask(0, 0x02)), (Codes{27, 24}));
  edges.SetSlider({});
  EXPECT_EQ(edges.Feed(MicrophoneMask(0, 0x04)), (Codes{3, 4}));
}

TEST(GamepadTest, ReadsTheMaskWithAndWithoutReportId) {
  struct Case {
    const char* report;
    bool usesReportIds;
    std::optional<std::uint16_t> mask;
  };
  const std::vector<Case> cases{
      {"01 00", false, 0x0001},       {"00 40", false, 0x4000},
      {"03 00 7F 80", false, 0x0003},  // axes after the buttons
      {"01 02 40", true, 0x4002},     {"01 02", true, std::nullopt},
      {"01", false, std::nullopt},    {"", false, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vexa::hidraw::GamepadMask(Hex(c.report), c.usesReportIds), c.mask)
        << c.report << (c.usesReportIds ? " with id" : "");
  }
}

TEST(FootControlTest, ReadsThePedalMask) {
  struct Case {
    const char* report;
    bool usesReportIds;
    std::optional<std::uint8_t> mask;
  };
  const std::vector<Case> cases{
      {"0F", false, 0x0F},        {"05 FF", false, 0x05},    {"01 08", true, 0x08},
      {"01", true, std::nullopt}, {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vexa::hidraw::FootControlMask(Hex(c.report), c.usesReportIds), c.mask) << c.report;
  }
}

// The descriptor tells the gamepad node's layout; the reports then decode by it.
TEST(GamepadTest, DescriptorDecidesWhereTheMaskStarts) {
  struct Case {
    const char* what;
    const char* descriptor;
    std::vector<const char*> reports;
    Codes codes;
  };
  const char* const kWithoutId = "05 01 09 04 A1 01 05 09 19 01 29 10 15 00 25 01 75 01 95 10 81 02 C0";
  const char* const kWithId = "05 01 09 04 A1 01 85 01 05 09 19 01 29 10 15 00 25 01 75 01 95 10 81 02 C0";
  const std::vector<Case> cases{
      {"without report id", kWithoutId, {"00 00", "22 00", "00 00"}, {4, 6, 5, 7}},
      {"with report id", kWithId, {"01 00 00", "01 22 00", "01 00 40"}, {4, 6, 5, 7, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto summary = vexa::hidraw::ReadReportDescriptor(Hex(c.descriptor));
    ASSERT_TRUE(summary.has_value());
    ButtonEdges edges(vexa::hidraw::GamepadButtons());
    Codes codes;
    for (const char* report : c.reports) {
      const auto mask = vexa::hidraw::GamepadMask(Hex(report), summary->usesReportIds);
      ASSERT_TRUE(mask.has_value()) << report;
      for (std::uint16_t code : edges.Feed(*mask)) {
        codes.push_back(code);
      }
    }
    EXPECT_EQ(codes, c.codes);
  }
}

}  // namespace
