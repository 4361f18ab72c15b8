#include "devicesim/DeviceDescription.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <sstream>

#include "devicesim_protocol/WireCodec.h"

namespace devicesim {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// The maker's models, told apart by identifier or product id as the button controller names them.
bool IsTalkWandClassic(const DeviceDescription& device) {
  constexpr std::array<std::string_view, 3> identifiers{"TalkWandIII-NS", "TalkWandII-NS", "TalkWandII-SC"};
  return device.product == 8214 || device.product == 4097 ||
         std::find(identifiers.begin(), identifiers.end(), device.model) != identifiers.end();
}

bool IsTalkWand4(const DeviceDescription& device) {
  return device.product == 100 || device.model == "TW4_0100";
}

}  // namespace

Json::Value ToJson(const DeviceDescription& device) {
  Json::Value description(Json::objectValue);
  description["model"] = device.model;
  description["vendor"] = device.vendor;
  description["product"] = device.product;
  description["firmware"] = device.firmware;
  description["serial"] = device.serial;
  description["source"] = device.source;
  return description;
}

bool ApplyJson(const Json::Value& description, DeviceDescription& device) {
  if (!description.isObject()) {
    return false;
  }
  DeviceDescription changed = device;
  const auto take = [&description](const char* key, auto read, auto& field) {
    if (!description.isMember(key)) {
      return true;
    }
    const auto value = read(description, key);
    if (!value) {
      return false;
    }
    field = *value;
    return true;
  };
  if (!take("model", TextMember, changed.model) || !take("vendor", UIntMember, changed.vendor) ||
      !take("product", UIntMember, changed.product) || !take("firmware", UIntMember, changed.firmware) ||
      !take("serial", TextMember, changed.serial) || !take("source", WordMember, changed.source)) {
    return false;
  }
  device = std::move(changed);
  return true;
}

std::uint32_t DeviceGroups(const DeviceDescription& device) {
  std::uint32_t groups = 0;
  switch (device.source) {
    case kSourceMicrophone:
      groups |= kGroupHandMicrophone;
      break;
    case kSourceFootControl:
      groups |= kGroupFootControl;
      break;
    case kSourceMobile:
      groups |= kGroupMobile;
      break;
    default:
      break;
  }
  if (IsTalkWandClassic(device)) {
    groups |= kGroupTalkWandClassic;
  } else if (IsTalkWand4(device)) {
    groups |= kGroupTalkWand4;
  }
  return groups;
}

std::string SourceName(std::uint16_t source) {
  switch (source) {
    case kSourceMicrophone:
      return "microphone";
    case kSourceFootControl:
      return "foot control";
    case kSourceMobile:
      return "mobile";
    default:
      return "source " + std::to_string(source);
  }
}

std::optional<std::uint16_t> ParseSource(std::string_view text) {
  for (std::string_view name : {"microphone", "mic"}) {
    if (EqualsIgnoringCase(text, name)) {
      return kSourceMicrophone;
    }
  }
  for (std::string_view name : {"foot", "footcontrol", "foot-control"}) {
    if (EqualsIgnoringCase(text, name)) {
      return kSourceFootControl;
    }
  }
  if (EqualsIgnoringCase(text, "mobile")) {
    return kSourceMobile;
  }
  std::uint16_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return number;
}

std::string_view VendorName(std::uint32_t vendor) {
  switch (vendor) {
    case kVendorMaker:
      return "Zelcor";
    case kVendorPhilips:
      return "Philips";
    case kVendorGrundig:
      return "Grundig";
    case kVendorOlympus:
      return "Olympus";
    default:
      return {};
  }
}

std::string Describe(const DeviceDescription& device) {
  std::ostringstream text;
  text << device.model << " (vendor 0x" << std::hex << std::uppercase << device.vendor << std::dec << " = "
       << device.vendor;
  if (const auto name = VendorName(device.vendor); !name.empty()) {
    text << ' ' << name;
  }
  text << ", product " << device.product << ", firmware " << device.firmware << ", serial " << device.serial << ", "
       << SourceName(device.source) << ')';
  return text.str();
}

}  // namespace devicesim
