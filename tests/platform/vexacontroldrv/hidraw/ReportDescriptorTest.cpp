// The report-descriptor reader decides which node of a device is its command interface and
// whether reports start with an id; it reads whatever a device or a sysfs file hands it.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "HexBytes.h"
#include "hidraw/Catalogue.h"
#include "hidraw/ReportDescriptor.h"

namespace {

using hidrawtest::Bytes;
using hidrawtest::Hex;
using vexa::hidraw::Collection;
using vexa::hidraw::kCommandCollection;
using vexa::hidraw::kGamepadCollection;
using vexa::hidraw::ReadReportDescriptor;
using vexa::hidraw::ReportDescriptorSummary;
using vexa::hidraw::ReportInfo;

// A microphone's vendor command interface: 9 bytes in, 9 bytes out, no report ids.
const char* const kCommandInterface =
    "06 A0 FF"   // Usage Page (vendor 0xFFA0)
    " 09 01"     // Usage (1)
    " A1 01"     // Collection (Application)
    " 09 02"     //   Usage (2)
    " 15 00"     //   Logical Minimum (0)
    " 26 FF 00"  //   Logical Maximum (255)
    " 75 08"     //   Report Size (8)
    " 95 09"     //   Report Count (9)
    " 81 02"     //   Input (Data, Variable, Absolute)
    " 09 03"     //   Usage (3)
    " 95 09"     //   Report Count (9)
    " 91 02"     //   Output (Data, Variable, Absolute)
    " C0";       // End Collection

// A gamepad's 16 buttons in one 16-bit field, with the given Report ID item or none.
std::string Gamepad(const std::string& reportId) {
  return "05 01"      // Usage Page (Generic Desktop)
         " 09 04"     // Usage (Joystick)
         " A1 01 " +  // Collection (Application)
         reportId +
         " 05 09"  //   Usage Page (Button)
         " 19 01"  //   Usage Minimum (1)
         " 29 10"  //   Usage Maximum (16)
         " 15 00"  //   Logical Minimum (0)
         " 25 01"  //   Logical Maximum (1)
         " 75 01"  //   Report Size (1)
         " 95 10"  //   Report Count (16)
         " 81 02"  //   Input (Data, Variable, Absolute)
         " C0";    // End Collection
}

struct ReadCase {
  const char* what;
  std::string descriptor;
  std::vector<Collection> collections;
  bool usesReportIds;
  std::vector<ReportInfo> reports;
};

void ExpectSummary(const ReadCase& c) {
  SCOPED_TRACE(c.what);
  const std::optional<ReportDescriptorSummary> summary = ReadReportDescriptor(Hex(c.descriptor));
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->collections, c.collections);
  EXPECT_EQ(summary->usesReportIds, c.usesReportIds);
  ASSERT_EQ(summary->reports.size(), c.reports.size());
  for (std::size_t i = 0; i < c.reports.size(); ++i) {
    EXPECT_EQ(summary->reports[i].id, c.reports[i].id) << "report " << i;
    EXPECT_EQ(summary->reports[i].inputBits, c.reports[i].inputBits) << "report " << i;
    EXPECT_EQ(summary->reports[i].outputBits, c.reports[i].outputBits) << "report " << i;
    EXPECT_EQ(summary->reports[i].featureBits, c.reports[i].featureBits) << "report " << i;
  }
}

TEST(ReportDescriptorTest, ReadsCollectionsReportIdsAndReportSizes) {
  const std::vector<ReadCase> cases{
      {"command interface", kCommandInterface, {kCommandCollection}, false, {{0, 72, 72, 0}}},
      {"gamepad without report ids", Gamepad(""), {kGamepadCollection}, false, {{0, 16, 0, 0}}},
      {"gamepad with report id 1", Gamepad("85 01"), {kGamepadCollection}, true, {{1, 16, 0, 0}}},
      {"two top-level collections with ids, fields added per id",
       "06 A0 FF 09 01 A1 01 85 03 75 08 95 09 81 02 91 02 C0"
       " 05 01 09 04 A1 01 85 04 75 01 95 10 81 02 95 02 B1 02 C0"
       " 06 A0 FF 09 01 A1 01 85 03 75 08 95 01 81 02 C0",
       {kCommandCollection, kGamepadCollection, kCommandCollection},
       true,
       {{3, 80, 72, 0}, {4, 16, 0, 2}}},
      {"nested collections are not top-level ones",
       "05 01 09 04 A1 01 09 01 A1 00 09 30 75 08 95 02 81 02 C0 C0",
       {kGamepadCollection},
       false,
       {{0, 16, 0, 0}}},
      {"a top-level collection that is no application collection is not recorded",
       "05 01 09 04 A1 00 C0 09 05 A1 01 C0",
       {{0x0001, 0x0005}},
       false,
       {}},
      {"a 4-byte usage carries its own page", "05 01 0B 01 00 A0 FF A1 01 C0", {kCommandCollection}, false, {}},
      {"a 2-byte usage takes the page in effect at the collection",
       "09 04 05 01 A1 01 C0",
       {kGamepadCollection},
       false,
       {}},
      {"the first usage names the collection", "05 01 09 04 09 05 A1 01 C0", {kGamepadCollection}, false, {}},
      {"usages do not outlive their main item",
       "05 01 09 04 A1 01 C0 A1 01 C0",
       {kGamepadCollection, {1, 0}},
       false,
       {}},
      {"push and pop keep the globals around a nested change",
       "06 A0 FF 09 01 A1 01 75 08 95 09 A4 75 01 95 03 81 02 B4 81 02 C0",
       {kCommandCollection},
       false,
       {{0, 75, 0, 0}}},
      {"long items are skipped whole", "FE 03 10 A1 A1 A1 05 01 09 04 A1 01 C0", {kGamepadCollection}, false, {}},
      {"reserved and unknown items are skipped", "05 01 09 04 A1 01 F4 0D 01 2C C0", {kGamepadCollection}, false, {}},
      {"items with no data", "05 01 09 04 A1 01 80 C0", {kGamepadCollection}, false, {{0, 0, 0, 0}}},
  };
  for (const ReadCase& c : cases) {
    ExpectSummary(c);
  }
}

TEST(ReportDescriptorTest, RefusesMalformedAndHostileDescriptors) {
  struct Case {
    const char* what;
    Bytes descriptor;
  };
  Bytes tooDeep;
  for (int i = 0; i < 33; ++i) {
    tooDeep.insert(tooDeep.end(), {0xA1, 0x01});
  }
  tooDeep.insert(tooDeep.end(), 33, 0xC0);
  Bytes tooManyPushes(9, 0xA4);
  tooManyPushes.insert(tooManyPushes.end(), 9, 0xB4);
  // 8 bits x 4096 fields: four of them make the largest report.
  Bytes manyInputs = Hex("75 08 96 00 10");
  for (int i = 0; i < 5; ++i) {
    manyInputs.insert(manyInputs.end(), {0x81, 0x02});
  }
  const std::vector<Case> cases{
      {"no bytes", {}},
      {"one byte past the size limit", Bytes(vexa::hidraw::kMaxReportDescriptorBytes + 1, 0x00)},
      {"an item cut short", Hex("06 A0")},
      {"a 4-byte item cut short", Hex("05 01 27 FF FF FF")},
      {"a long item without its header", Hex("FE 05")},
      {"a long item cut short", Hex("FE 05 00 01 02")},
      {"a long item claiming more than the whole descriptor", Hex("FE FF 00 A1 01 C0")},
      {"an end without a collection", Hex("C0")},
      {"a collection left open", Hex("05 01 09 04 A1 01")},
      {"nesting deeper than the limit", tooDeep},
      {"pushes beyond the limit", tooManyPushes},
      {"a pop without a push", Hex("B4")},
      {"report id 0", Hex("85 00")},
      {"a report id wider than a byte", Hex("86 00 01")},
      {"a report size beyond the limit", Hex("75 FF 76 01 01")},
      {"a report size of all ones", Hex("77 FF FF FF FF")},
      {"a report count of all ones", Hex("97 FF FF FF FF")},
      {"fields adding up beyond the largest report", manyInputs},
      {"one field list beyond the largest report", Hex("76 00 01 96 00 30 81 02")},
      {"fields before the first report id", Hex("75 08 95 01 81 02 85 01 81 02")},
      {"fields after a pop back to before the first id", Hex("75 08 95 01 A4 85 01 81 02 B4 81 02")},
      {"a usage page wider than 16 bits", Hex("07 01 00 01 00")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadReportDescriptor(c.descriptor), std::nullopt) << c.what;
  }
  // The limits themselves are still read.
  Bytes deepest;
  for (int i = 0; i < 32; ++i) {
    deepest.insert(deepest.end(), {0xA1, 0x01});
  }
  deepest.insert(deepest.end(), 32, 0xC0);
  const std::optional<ReportDescriptorSummary> atDepth = ReadReportDescriptor(deepest);
  ASSERT_TRUE(atDepth.has_value());
  EXPECT_EQ(atDepth->collections.size(), 1U);
  Bytes pushes(8, 0xA4);
  pushes.insert(pushes.end(), 8, 0xB4);
  EXPECT_TRUE(ReadReportDescriptor(pushes).has_value());
  EXPECT_TRUE(ReadReportDescriptor(Bytes(vexa::hidraw::kMaxReportDescriptorBytes, 0x00)).has_value());
  EXPECT_TRUE(ReadReportDescriptor(Hex("75 08 96 00 10 81 02 81 02 81 02 81 02")).has_value());
}

}  // namespace
