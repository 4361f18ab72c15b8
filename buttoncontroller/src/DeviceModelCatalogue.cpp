/*
 * Turns a product id and an identifier text into a display name by walking a constant table. Each
 * row points at two static arrays, the accepted numbers and the accepted texts, and the first row
 * that accepts either one supplies the name. All data is constexpr, so lookups need no set-up and
 * no locking, and the returned view stays valid for the whole run.
 */
#include "DeviceModelCatalogue.h"

#include <span>

namespace Zelcor::Capture::Internal {

namespace {

// Holds views only, so the arrays behind a row need static storage, and a new row needs its two
// arrays declared first.
struct DeviceModel {
  std::span<const std::int32_t> productIds;
  std::span<const std::u16string_view> identifiers;
  std::u16string_view name;
};

constexpr std::int32_t kTalkWand3Products[] = {8214};
constexpr std::u16string_view kTalkWand3Identifiers[] = {u"TalkWandIII-NS"};
constexpr std::int32_t kTalkWand2Products[] = {4097};
constexpr std::u16string_view kTalkWand2Identifiers[] = {u"TalkWandII-NS", u"TalkWandII-SC"};
// Numbers and texts don't mirror each other: SMP3700 is known by its identifier only, while 3100
// is known by its product id only.
constexpr std::int32_t kSpeechMikeProducts[] = {3100, 3200, 3210, 3220, 3300, 3500, 3510, 3600, 5260, 5262, 5274};
constexpr std::u16string_view kSpeechMikeIdentifiers[] = {
    u"6264", u"6265",    u"6274",    u"6284",    u"6294",    u"6295",    u"5260",    u"5270",   u"5280",
    u"5262", u"5272",    u"5282",    u"5274",    u"5276",    u"5284",    u"3000",    u"3010",   u"3020",
    u"3200", u"3300",    u"3210",    u"3310",    u"3220",    u"3500",    u"3510",    u"3520",   u"3600",
    u"3610", u"SMP3700", u"SMP3710", u"SMP3720", u"SMP3800", u"SMP3810", u"SMP4000", u"SMP4010"};
constexpr std::int32_t kGrundigProducts[] = {37, 42};
// Variants are spelled out because the whole text is compared: "Digta SonicMic" would not cover
// "Digta SonicMic US".
constexpr std::u16string_view kGrundigIdentifiers[] = {
    u"Digta SonicMic",    u"Digta SonicMic Classic",    u"Digta SonicMic US",    u"Digta SonicMic Classic US",
    u"Digta SonicMic II", u"Digta SonicMic II Classic", u"Digta SonicMic II US", u"Digta SonicMic II Classic US",
    u"Digta CordEx",      u"Digta CordEx US",           u"Digta SonicMic 3"};
constexpr std::int32_t kVecProducts[] = {254, 255};
constexpr std::u16string_view kVecIdentifiers[] = {u"VEC_USB"};
constexpr std::int32_t kPhilipsFootProducts[] = {6212, 2330};
constexpr std::u16string_view kPhilipsFootIdentifiers[] = {u"210", u"2320", u"2330", u"6212", u"6220"};
constexpr std::int32_t kGrundigFootProducts[] = {36};
constexpr std::u16string_view kGrundigFootIdentifiers[] = {u"Digta Foot Control 536 USB", u"Digta Foot Control 538 USB",
                                                           u"Digta Foot Control 540 USB"};
constexpr std::int32_t kTalkWand4Products[] = {100};
constexpr std::u16string_view kTalkWand4Identifiers[] = {u"TW4_0100"};

// Tested in this order: the first match names the device.
constexpr DeviceModel kDeviceModels[] = {
    {kTalkWand3Products, kTalkWand3Identifiers, u"TalkWand III"},
    {kTalkWand2Products, kTalkWand2Identifiers, u"TalkWand II"},
    {kSpeechMikeProducts, kSpeechMikeIdentifiers, u"SpeechMike"},
    {kGrundigProducts, kGrundigIdentifiers, u"Grundig"},
    {kVecProducts, kVecIdentifiers, u"VEC foot control"},
    {kPhilipsFootProducts, kPhilipsFootIdentifiers, u"Philips foot control"},
    {kGrundigFootProducts, kGrundigFootIdentifiers, u"Grundig foot control"},
    {kTalkWand4Products, kTalkWand4Identifiers, u"TalkWand 4"},
};

// One key is enough, and the other may contradict it. Row order then decides, not the kind of key:
// product id 100 with identifier "6264" gives SpeechMike, because that row is reached before the
// TalkWand 4 row that lists 100.
bool Matches(const DeviceModel& model, std::int32_t productId, std::u16string_view identifier) {
  for (const std::int32_t id : model.productIds) {
    if (id == productId) {
      return true;
    }
  }
  // The comparison is case-sensitive. An empty identifier matches no row, since no listed text is
  // empty.
  for (const std::u16string_view text : model.identifiers) {
    if (text == identifier) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::u16string_view DeviceModelCatalogue::NameOf(std::int32_t productId, std::u16string_view identifier) {
  for (const DeviceModel& model : kDeviceModels) {
    if (Matches(model, productId, identifier)) {
      return model.name;
    }
  }
  return kUnknown;
}

}  // namespace Zelcor::Capture::Internal
