#include "DeviceEvents.h"

#include "DeviceGroups.h"
#include "vexacontroldrv/VexaControlDevice.h"

namespace vexa {

namespace {

constexpr std::uint16_t kArrival = 1;
constexpr std::uint16_t kRemoval = 2;
constexpr std::uint16_t kAudioChange = 3;

}  // namespace

runtime::LPARAM MakeLParam(std::uint16_t low, std::uint16_t high) {
  const auto value = static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16);
  return static_cast<runtime::LPARAM>(static_cast<std::int32_t>(value));
}

void DeviceEvents::Button(std::uint16_t code, std::uint16_t source) const {
  Post(WM_VEXA_BUTTON_EVENT, code, source);
}

void DeviceEvents::Barcode() const {
  Post(WM_VEXA_BARCODE_READY, 0, 0);
}

void DeviceEvents::Reactivate() const {
  Post(WM_VEXA_REACTIVATE, 0, 0);
}

void DeviceEvents::AudioChanged(std::uint16_t kind) const {
  Post(WM_VEXA_DEVICE_EVENT, kAudioChange, static_cast<std::uint16_t>(kSourceAudioKindBase + kind));
}

void DeviceEvents::Arrived(std::uint16_t source) const {
  Post(WM_VEXA_DEVICE_EVENT, kArrival, source);
}

void DeviceEvents::Removed(std::uint16_t source) const {
  Post(WM_VEXA_DEVICE_EVENT, kRemoval, source);
}

void DeviceEvents::Post(std::uint32_t message, std::uint16_t code, std::uint16_t source) const {
  if (callback_ != nullptr) {
    runtime::PostMessage(callback_, message, 0, MakeLParam(code, source));
  }
}

}  // namespace vexa
