#pragma once

// Source words and connection-query groups of the control devices, shared by the driver's
// backends and the device simulator, so that both sort a device into the same groups.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace vexa {

// Source words, as the driver puts them into the high word of its notifications.
inline constexpr std::uint16_t kSourceMicrophone = 1;
inline constexpr std::uint16_t kSourceFootControl = 2;
inline constexpr std::uint16_t kSourceMobile = 3;
// The default-audio-device change carries kind 0 or 1 as source word 4 or 5.
inline constexpr std::uint16_t kSourceAudioKindBase = 4;

// Device groups for the connection query (its flags). 0 asks for any device; otherwise a device
// counts when one of its groups is in the mask.
inline constexpr std::uint32_t kGroupHandMicrophone = 0x1;        // source 1
inline constexpr std::uint32_t kGroupFootControl = 0x2;           // source 2
inline constexpr std::uint32_t kGroupMobile = 0x4;                // source 3
inline constexpr std::uint32_t kGroupTalkWandClassic = 0x400000;  // TalkWand II and III: direct record
inline constexpr std::uint32_t kGroupTalkWand4 = 0x8000000;       // TalkWand 4: direct record
inline constexpr std::uint32_t kDirectRecordGroups = kGroupTalkWandClassic | kGroupTalkWand4;

// The group of a source word; 0 for a source of no group.
constexpr std::uint32_t SourceGroup(std::uint16_t source) {
  switch (source) {
    case kSourceMicrophone:
      return kGroupHandMicrophone;
    case kSourceFootControl:
      return kGroupFootControl;
    case kSourceMobile:
      return kGroupMobile;
    default:
      return 0;
  }
}

// The groups of a device: its source's group, and the maker's direct-record models, told apart
// by identifier or product id as the button controller names them.
constexpr std::uint32_t DeviceGroups(std::uint16_t source, std::string_view model, std::uint32_t product) {
  constexpr std::array<std::string_view, 3> kClassicModels{"TalkWandIII-NS", "TalkWandII-NS", "TalkWandII-SC"};
  std::uint32_t groups = SourceGroup(source);
  if (product == 8214 || product == 4097 ||
      std::find(kClassicModels.begin(), kClassicModels.end(), model) != kClassicModels.end()) {
    groups |= kGroupTalkWandClassic;
  } else if (product == 100 || model == "TW4_0100") {
    groups |= kGroupTalkWand4;
  }
  return groups;
}

// Whether a device of deviceGroups answers a connection query for mask.
constexpr bool InGroups(std::uint32_t deviceGroups, std::uint32_t mask) {
  return mask == 0 || (deviceGroups & mask) != 0;
}

}  // namespace vexa
