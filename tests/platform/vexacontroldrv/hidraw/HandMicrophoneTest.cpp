// The command interface of hand microphones: sorting what it sends, finding the model it is, and
// the commands written to it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "hidraw/ButtonEdges.h"
#include "hidraw/HandMicrophone.h"

namespace {

using hidrawtest::Bytes;
using hidrawtest::Hex;
using hidrawtest::ToHex;
using vexa::hidraw::ClassifyHandMicrophoneReport;
using vexa::hidraw::HandMicrophoneReport;
using vexa::hidraw::Identification;
using vexa::hidraw::NameForCode;
using vexa::hidraw::ReportKind;

const char* KindName(ReportKind kind) {
  switch (kind) {
    case ReportKind::Buttons:
      return "buttons";
    case ReportKind::Motion:
      return "motion";
    case ReportKind::Status:
      return "status";
    case ReportKind::Answer:
      return "answer";
    case ReportKind::Ignored:
      return "ignored";
  }
  return "?";
}

TEST(HandMicrophoneReportTest, SortsReportsByTheirFirstByte) {
  struct Case {
    const char* report;
    Bytes pending;
    ReportKind kind;
    std::uint16_t buttons = 0;
    bool laidDown = false;
  };
  const std::vector<Case> cases{
      {"80 00 00 00 00 00 00 00 01", {}, ReportKind::Buttons, 0x0100},  // Record held
      {"80 00 00 00 00 00 00 02 02", {0x83}, ReportKind::Buttons, 0x0202},
      {"80 FF FF FF FF FF FF 81 FF", {}, ReportKind::Buttons, 0xFF81},
      {"9E 00 00 00 00 00 00 00 01", {}, ReportKind::Motion, 0, true},
      {"9E 00 00 00 00 00 00 00 00", {}, ReportKind::Motion, 0, false},
      {"9E 00 00 00 00 00 00 00 02", {}, ReportKind::Motion, 0, false},
      {"94 01 02 03 04 05 06 07 08", {}, ReportKind::Status},
      {"83 02 00 00 00 00 32 00 55", {0x83}, ReportKind::Answer},
      {"83 02 00 00 00 00 32 00 55", {0x87, 0x83}, ReportKind::Answer},
      {"83 02 00 00 00 00 32 00 55", {}, ReportKind::Ignored},      // nobody asked
      {"83 02 00 00 00 00 32 00 55", {0x87}, ReportKind::Ignored},  // another command awaited
      {"55 00 00 00 00 00 00 00 01", {}, ReportKind::Ignored},
      {"00 00 00 00 00 00 00 00 00", {0x00}, ReportKind::Answer},
      {"80 00 00 00 00 00 00 00", {}, ReportKind::Ignored},  // one byte short
      {"", {}, ReportKind::Ignored},
      {"80 00 00 00 00 00 00 00 01 FF FF FF", {}, ReportKind::Buttons, 0x0100},  // padding after byte 8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const Bytes report = Hex(c.report);
    const HandMicrophoneReport sorted = ClassifyHandMicrophoneReport(report, c.pending);
    EXPECT_STREQ(KindName(sorted.kind), KindName(c.kind));
    EXPECT_EQ(sorted.buttons, c.buttons);
    EXPECT_EQ(sorted.laidDown, c.laidDown);
    if (sorted.kind != ReportKind::Ignored) {
      EXPECT_EQ(ToHex(sorted.bytes), ToHex(report.data(), 9));
    }
  }
}

struct IdentificationVector {
  const char* what;
  std::vector<const char*> answers;  // fed in order, each after the command it answers was asked
  std::vector<std::uint8_t> asked;
  std::uint32_t code;
  const char* name;
};

const char* const kPremium = "83 00 00 00 01 00 32 01 95";
const char* const kDeviceCodes4000 = "8B 00 0F A0 0E 74 0D AC 00";

TEST(IdentificationTest, FindsTheDeviceCodeOfEachGeneration) {
  const std::vector<IdentificationVector> vectors{
      {"older model", {"83 02 00 00 00 00 32 00 55", "87 00 00 00 00 00 00 0C 80"}, {0x83, 0x87}, 3200, "3200"},
      {"premium, one code", {kPremium, "8B 00 00 00 00 00 0D AC 00"}, {0x83, 0x8B}, 3500, "3500"},
      {"premium, the largest of two codes", {kPremium, "8B 00 00 00 0E D8 0E 10 00"}, {0x83, 0x8B}, 3800, "SMP3800"},
      {"premium 4000, asked for its firmware",
       {kPremium, kDeviceCodes4000, "91 00 00 41 41 04 2E 00 41"},
       {0x83, 0x8B, 0x91},
       4000,
       "SMP4000"},
      {"newest class",
       {kPremium, "8B 01 00 00 00 00 00 00 00", "96 00 00 00 00 00 00 17 71"},
       {0x83, 0x8B, 0x96},
       6001,
       "SMP6001"},
      {"newer generation answering as a 4000",
       {kPremium, kDeviceCodes4000, "91 00 00 05 07 06 2E 00 07", "96 00 00 00 00 13 88 00 00"},
       {0x83, 0x8B, 0x91, 0x96},
       5000,
       "SMP5000"},
  };
  for (const IdentificationVector& v : vectors) {
    SCOPED_TRACE(v.what);
    Identification identification;
    std::vector<std::uint8_t> asked;
    for (const char* answer : v.answers) {
      ASSERT_FALSE(identification.Done());
      ASSERT_TRUE(identification.Pending().has_value());
      asked.push_back(*identification.Pending());
      identification.Answer(Hex(answer));
    }
    EXPECT_EQ(asked, v.asked);
    EXPECT_TRUE(identification.Done());
    EXPECT_EQ(identification.Pending(), std::nullopt);
    EXPECT_EQ(identification.Code(), v.code);
    EXPECT_EQ(NameForCode(identification.Code()), v.name);
    EXPECT_LE(asked.size(), static_cast<std::size_t>(Identification::kMaxAnswers));
  }
}

TEST(IdentificationTest, IgnoresGarbageAndAnswersToOtherCommands) {
  Identification identification;
  const char* const noise[] = {
      "80 00 00 00 00 00 00 00 01",  // a button report in between
      "87 00 00 00 00 00 00 0C 80",  // the answer to a command not asked
      "83 02 00 00 00 00 32",        // the right byte, cut short
      "9E 00 00 00 00 00 00 00 01", "",
  };
  for (const char* report : noise) {
    identification.Answer(Hex(report));
    EXPECT_EQ(identification.Pending(), std::optional<std::uint8_t>(0x83)) << report;
  }
  identification.Answer(Hex(kPremium));
  for (const char* report : noise) {
    identification.Answer(Hex(report));
    EXPECT_EQ(identification.Pending(), std::optional<std::uint8_t>(0x8B)) << report;
  }
  // An answer longer than 9 bytes counts by its first 9.
  identification.Answer(Hex("8B 00 00 00 00 00 0D AC 00 FF FF"));
  EXPECT_TRUE(identification.Done());
  EXPECT_EQ(identification.Code(), 3500U);
  // Nothing changes it once done.
  identification.Answer(Hex("8B 00 00 00 0E D8 0E 10 00"));
  EXPECT_EQ(identification.Code(), 3500U);
}

TEST(IdentificationTest, GivingUpKeepsOnlyWhatWasLearnt) {
  struct Case {
    const char* what;
    std::vector<const char*> answers;
    std::uint32_t code;
  };
  const std::vector<Case> cases{
      {"no answer at all", {}, 0},
      {"no device code after the premium answer", {kPremium}, 0},
      {"no firmware answer: the 0x8B code stands", {kPremium, kDeviceCodes4000}, 4000},
      {"no 0x96 answer after a newer generation's firmware",
       {kPremium, kDeviceCodes4000, "91 00 00 05 07 06 2E 00 07"},
       4000},
      {"no 0x96 answer for the newest class", {kPremium, "8B 01 00 00 00 00 00 00 00"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Identification identification;
    for (const char* answer : c.answers) {
      identification.Answer(Hex(answer));
    }
    ASSERT_FALSE(identification.Done());
    EXPECT_EQ(identification.Code(), 0U);  // nothing before it ends
    identification.GiveUp();
    EXPECT_TRUE(identification.Done());
    EXPECT_EQ(identification.Pending(), std::nullopt);
    EXPECT_EQ(identification.Code(), c.code);
  }
}

TEST(IdentificationTest, EdgeAnswers) {
  struct Case {
    const char* what;
    std::vector<const char*> answers;
    std::uint32_t code;
    std::optional<std::uint8_t> firmwareMain;
  };
  const std::vector<Case> cases{
      {"a code of 0 is unknown", {"83 00 00 00 00 00 00 00 7F", "87 00 00 00 00 00 00 00 00"}, 0, std::nullopt},
      {"4010 asks for the firmware too",
       {kPremium, "8B 00 0F AA 00 00 00 00 00", "91 00 00 00 00 03 00 00 00"},
       4010,
       3},
      {"a newer generation's zero bytes 5-6 fall back to 7-8",
       {kPremium, kDeviceCodes4000, "91 00 00 05 07 06 2E 00 07", "96 00 00 00 00 00 00 13 92"},
       5010,
       6},
      {"the newest class reads bytes 7-8 even when 5-6 are set",
       {kPremium, "8B 01 00 00 00 00 00 00 00", "96 00 00 00 00 13 88 17 71"},
       6001,
       std::nullopt},
      {"the largest code may come first", {kPremium, "8B 00 0E D8 0D AC 00 00 00"}, 3800, std::nullopt},
      {"the last code slot counts", {kPremium, "8B 00 00 01 00 02 FF FF 00"}, 65535, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Identification identification;
    for (const char* answer : c.answers) {
      identification.Answer(Hex(answer));
    }
    EXPECT_TRUE(identification.Done());
    EXPECT_EQ(identification.Code(), c.code);
    EXPECT_EQ(identification.FirmwareMain(), c.firmwareMain);
  }
}

TEST(HandMicrophoneTest, NamesCodesAsTheModelTableExpects) {
  struct Case {
    std::uint32_t code;
    const char* name;
  };
  const Case cases[] = {{0, ""},           {1, "1"},          {3200, "3200"},     {3699, "3699"},
                        {3700, "SMP3700"}, {3810, "SMP3810"}, {65535, "SMP65535"}};
  for (const Case& c : cases) {
    EXPECT_EQ(NameForCode(c.code), c.name) << c.code;
  }
}

TEST(HandMicrophoneTest, CommandBuffersStartWithReportIdZero) {
  struct Case {
    const char* what;
    vexa::hidraw::CommandBuffer buffer;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"a question", vexa::hidraw::CommandReport(0x83), "00 83 00 00 00 00 00 00 00 00"},
      {"set event mode", vexa::hidraw::CommandReport(0x0D, {0, 0, 0, 0, 0, 0, 0, 2}), "00 0D 00 00 00 00 00 00 00 02"},
      {"payload bytes in order", vexa::hidraw::CommandReport(0x96, {1, 2, 3, 4, 5, 6, 7, 8}),
       "00 96 01 02 03 04 05 06 07 08"},
      {"LED fields in bytes 6-8", vexa::hidraw::LedCommandReport({0x03, 0x30, 0xC0}), "00 02 00 00 00 00 00 03 30 C0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToHex(c.buffer), c.expected) << c.what;
  }
}

// Button reports and answers share the interface: the backend dispatches on byte 0 while the
// identification runs.
TEST(HandMicrophoneTest, ButtonReportsBetweenAnswersReachTheButtonsOnly) {
  const char* const stream[] = {
      "80 00 00 00 00 00 00 00 00",  // baseline
      "83 02 00 00 00 00 32 00 55",  // answer: not premium
      "80 00 00 00 00 00 00 00 04",  // Play pressed
      "87 00 00 00 00 00 00 0C 80",  // answer: 3200
      "80 00 00 00 00 00 00 00 00",  // Play released
      "87 00 00 00 00 00 00 0D AC",  // a late second answer nobody waits for
  };
  Identification identification;
  vexa::hidraw::ButtonEdges edges(vexa::hidraw::HandMicrophoneButtons());
  std::vector<std::uint16_t> codes;
  int ignored = 0;
  for (const char* text : stream) {
    const Bytes report = Hex(text);
    Bytes pending;
    if (identification.Pending()) {
      pending.push_back(*identification.Pending());
    }
    const HandMicrophoneReport sorted = ClassifyHandMicrophoneReport(report, pending);
    if (sorted.kind == ReportKind::Answer) {
      identification.Answer(sorted.bytes);
    } else if (sorted.kind == ReportKind::Buttons) {
      for (std::uint16_t code : edges.Feed(sorted.buttons)) {
        codes.push_back(code);
      }
    } else {
      ++ignored;
    }
  }
  EXPECT_EQ(identification.Code(), 3200U);
  EXPECT_EQ(codes, (std::vector<std::uint16_t>{4, 5}));
  EXPECT_EQ(ignored, 1);
}

}  // namespace
