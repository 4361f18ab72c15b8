#include "hidraw/Catalogue.h"

#include <algorithm>
#include <array>

#include "shared/DeviceGroups.h"

namespace vexa::hidraw {

namespace {

using vexa::kGroupFootControl;
using vexa::kGroupHandMicrophone;
using vexa::kSourceFootControl;
constexpr std::uint16_t kSourceHandMicrophone = vexa::kSourceMicrophone;

constexpr std::array kEntries{
    CatalogueEntry{0x0C1C, Family::HandMicrophone, "wired hand microphone", kSourceHandMicrophone,
                   kGroupHandMicrophone},
    CatalogueEntry{0x0C1D, Family::HandMicrophone, "wireless hand microphone", kSourceHandMicrophone,
                   kGroupHandMicrophone},
    CatalogueEntry{0x0C1E, Family::HandMicrophone, "newer hand microphone", kSourceHandMicrophone,
                   kGroupHandMicrophone},
    CatalogueEntry{0x0FA0, Family::GamepadModeMicrophone, "hand microphone in gamepad mode", kSourceHandMicrophone,
                   kGroupHandMicrophone},
    CatalogueEntry{0x1844, Family::FootControl, "foot control, 3 pedals", kSourceFootControl, kGroupFootControl},
    CatalogueEntry{0x091A, Family::FootControl, "foot control, 4 pedals", kSourceFootControl, kGroupFootControl},
};

constexpr std::array kCommandOnly{kCommandCollection};
constexpr std::array kCommandAndGamepad{kCommandCollection, kGamepadCollection};
constexpr std::array kGamepadOnly{kGamepadCollection};

}  // namespace

std::span<const CatalogueEntry> Catalogue() {
  return kEntries;
}

const CatalogueEntry* FindInCatalogue(std::uint16_t vendor, std::uint16_t product) {
  if (vendor != kCatalogueVendor) {
    return nullptr;
  }
  const auto* found = std::find_if(kEntries.begin(), kEntries.end(),
                                   [product](const CatalogueEntry& e) { return e.product == product; });
  return found != kEntries.end() ? found : nullptr;
}

std::span<const Collection> CollectionsOf(Family family) {
  switch (family) {
    case Family::HandMicrophone:
      return kCommandOnly;
    case Family::GamepadModeMicrophone:
      return kCommandAndGamepad;
    case Family::FootControl:
      return kGamepadOnly;
  }
  return {};
}

bool ButtonsOnGamepad(Family family) {
  return family != Family::HandMicrophone;
}

}  // namespace vexa::hidraw
