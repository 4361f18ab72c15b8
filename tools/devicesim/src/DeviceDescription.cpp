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
  return vexa::DeviceGroups(device.source, device.model, device.product);
}

std::string SourceName(std::uint16_t source) {
  switch (source) {
    case vexa::kSourceMicrophone:
      return "microphone";
    case vexa::kSourceFootControl:
      return "foot control";
    case vexa::kSourceMobile:
      return "mobile";
    default:
      return "source " + std::to_string(source);
  }
}

std::optional<std::uint16_t> ParseSource(std::string_view text) {
  for (std::string_view name : {"microphone", "mic"}) {
    if (EqualsIgnoringCase(text, name)) {
      return vexa::kSourceMicrophone;
    }
  }
  for (std::string_view name : {"foot", "footcontrol", "foot-control"}) {
    if (EqualsIgnoringCase(text, name)) {
      return vexa::kSourceFootControl;
    }
  }
  if (EqualsIgnoringCase(text, "mobile")) {
    return vexa::kSourceMobile;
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
