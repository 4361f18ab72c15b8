// The device model table: every product id and every identifier of every row names its model, the
// earlier row wins, and near misses stay unknown.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceModelCatalogue.h"
#include "TestText.h"

namespace zeko_test {

using testsupport::Utf8;
namespace {

using Zelcor::Capture::Internal::DeviceModelCatalogue;

// No row has product id 0 or an empty identifier, so each key can be looked up alone.
constexpr std::int32_t kNoProduct = 0;

struct Model {
  std::vector<std::int32_t> productIds;
  std::vector<std::u16string> identifiers;
  const char* name;
};

// Built on first use: a static vector's constructor could throw before main.
const std::vector<Model>& Models() {
  static const std::vector<Model> models = {
      {{8214}, {u"TalkWandIII-NS"}, "TalkWand III"},
      {{4097}, {u"TalkWandII-NS", u"TalkWandII-SC"}, "TalkWand II"},
      {{3100, 3200, 3210, 3220, 3300, 3500, 3510, 3600, 5260, 5262, 5274},
       {u"6264", u"6265",    u"6274",    u"6284",    u"6294",    u"6295",    u"5260",    u"5270",   u"5280",
        u"5262", u"5272",    u"5282",    u"5274",    u"5276",    u"5284",    u"3000",    u"3010",   u"3020",
        u"3200", u"3300",    u"3210",    u"3310",    u"3220",    u"3500",    u"3510",    u"3520",   u"3600",
        u"3610", u"SMP3700", u"SMP3710", u"SMP3720", u"SMP3800", u"SMP3810", u"SMP4000", u"SMP4010"},
       "SpeechMike"},
      {{37, 42},
       {u"Digta SonicMic", u"Digta SonicMic Classic", u"Digta SonicMic US", u"Digta SonicMic Classic US",
        u"Digta SonicMic II", u"Digta SonicMic II Classic", u"Digta SonicMic II US", u"Digta SonicMic II Classic US",
        u"Digta CordEx", u"Digta CordEx US", u"Digta SonicMic 3"},
       "Grundig"},
      {{254, 255}, {u"VEC_USB"}, "VEC foot control"},
      {{6212, 2330}, {u"210", u"2320", u"2330", u"6212", u"6220"}, "Philips foot control"},
      {{36},
       {u"Digta Foot Control 536 USB", u"Digta Foot Control 538 USB", u"Digta Foot Control 540 USB"},
       "Grundig foot control"},
      {{100}, {u"TW4_0100"}, "TalkWand 4"},
  };
  return models;
}

std::string NameOf(std::int32_t productId, std::u16string_view identifier) {
  return Utf8(DeviceModelCatalogue::NameOf(productId, identifier));
}

TEST(DeviceModelCatalogueTest, EveryProductIdAndEveryIdentifierNamesItsModel) {
  for (const Model& model : Models()) {
    SCOPED_TRACE(model.name);
    for (const std::int32_t productId : model.productIds) {
      EXPECT_EQ(NameOf(productId, u""), model.name) << "product " << productId;
    }
    for (const std::u16string& identifier : model.identifiers) {
      EXPECT_EQ(NameOf(kNoProduct, identifier), model.name) << Utf8(identifier);
    }
  }
}

TEST(DeviceModelCatalogueTest, TheEarlierRowWinsWhenProductAndIdentifierDisagree) {
  struct Case {
    std::int32_t productId;
    std::u16string identifier;
    const char* name;
  };
  const Case cases[] = {
      {8214, u"SMP3810", "TalkWand III"},         // product of row 1, identifier of row 3
      {4097, u"SMP3810", "TalkWand II"},          // product of row 2, identifier of row 3
      {100, u"SMP3810", "SpeechMike"},            // identifier of row 3, product of row 8
      {36, u"TW4_0100", "Grundig foot control"},  // product of row 7, identifier of row 8
      {3100, u"TalkWandII-SC", "TalkWand II"},    // identifier of row 2, product of row 3
      {2330, u"Digta SonicMic 3", "Grundig"},     // identifier of row 4, product of row 6
      {255, u"Digta Foot Control 540 USB", "VEC foot control"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(c.productId, c.identifier), c.name) << c.productId << " " << Utf8(c.identifier);
  }
}

TEST(DeviceModelCatalogueTest, NearMissesAreUnknown) {
  struct Case {
    std::int32_t productId;
    std::u16string identifier;
  };
  const Case cases[] = {
      {kNoProduct, u""},
      {kNoProduct, u"smp3810"},   // case counts
      {kNoProduct, u"SMP381"},    // a prefix is not enough
      {kNoProduct, u"SMP3810 "},  // nor is a text with more after it
      {kNoProduct, u"TalkWandIII"},
      {kNoProduct, u"Digta Foot Control"},
      {1, u"other"},
      {3101, u""},  // next to a SpeechMike product
      {-8214, u""},
      {8214 + 65536, u""},  // the whole id counts, not its low 16 bits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NameOf(c.productId, c.identifier), "Unknown") << c.productId << " '" << Utf8(c.identifier) << "'";
  }
}

}  // namespace
}  // namespace zeko_test
