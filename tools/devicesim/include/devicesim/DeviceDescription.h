#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

#include "devicesim_protocol/Protocol.h"
#include "shared/DeviceGroups.h"

#ifndef ZELCOR_VENDOR_ID
#error "ZELCOR_VENDOR_ID comes from the build (CMake cache variable of the same name)"
#endif

namespace devicesim {

// Vendor values the control driver reports. The maker's own lies above 0xFFFF so that it can
// never be taken for a USB vendor id.
inline constexpr std::uint32_t kVendorMaker = ZELCOR_VENDOR_ID;
inline constexpr std::uint32_t kVendorPhilips = 2321;
inline constexpr std::uint32_t kVendorGrundig = 5592;
inline constexpr std::uint32_t kVendorOlympus = 1972;

// The one simulated control device. The model is the identifier text the driver reports as the
// device name (for example "TalkWandIII-NS", "SMP3700", "Digta SonicMic 3"); the firmware is the
// driver's decimal value (323 is version 1.43).
struct DeviceDescription {
  std::string model = "TalkWandIII-NS";
  std::uint32_t vendor = kVendorMaker;
  std::uint32_t product = 8214;
  std::uint32_t firmware = 323;
  std::string serial = "ZKSIM-0001";
  std::uint16_t source = vexa::kSourceMicrophone;

  bool operator==(const DeviceDescription&) const = default;
};

Json::Value ToJson(const DeviceDescription& device);
// Takes over the members present in description; false (and device unchanged) when one of them
// has the wrong type or range.
bool ApplyJson(const Json::Value& description, DeviceDescription& device);

// The connection-query groups the device belongs to (shared/DeviceGroups.h).
std::uint32_t DeviceGroups(const DeviceDescription& device);

// "microphone", "foot control", "mobile", or the number.
std::string SourceName(std::uint16_t source);
// A source word from "microphone"/"mic", "foot"/"footcontrol", "mobile" or a number 0-65535.
std::optional<std::uint16_t> ParseSource(std::string_view text);
// "Philips" and so on for the vendors the system knows, else empty.
std::string_view VendorName(std::uint32_t vendor);
// One line for people: model, vendor, product, firmware, serial, source.
std::string Describe(const DeviceDescription& device);

}  // namespace devicesim
