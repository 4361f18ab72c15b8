#include "vexacontroldrv/VexaControlDevice.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "BackendFactory.h"
#include "ControlBackend.h"
#include "runtime/ErrorBoundary.h"

namespace {

constexpr std::string_view kDeviceType = "DictCtrl";
// The library calls the driver as a closed library: failures come back as MCI error numbers.
constexpr const char* kBoundary = "exceptions must not cross the driver's boundary";

// Device ids are unique in the process and never 0 (0 means "not open" to the library).
std::atomic<std::uint32_t> nextDeviceId{1};

std::uint32_t TakeDeviceId() {
  std::uint32_t id = 0;
  while (id == 0) {
    id = nextDeviceId.fetch_add(1);
  }
  return id;
}

// Copies as much of text as fits with its terminator, never cutting a UTF-8 sequence in two
// (the library converts the text and would reject half a character).
void CopyText(const std::string& text, char* buffer, std::uint32_t size) {
  std::size_t length = std::min<std::size_t>(text.size(), size - 1);
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

std::optional<vexa::InfoItem> InfoItemOf(std::uint32_t flags) {
  switch (flags) {
    case MCI_INFO_BARCODE:
      return vexa::InfoItem::Barcode;
    case MCI_INFO_NAME:
      return vexa::InfoItem::Name;
    case MCI_INFO_FIRMWARE:
      return vexa::InfoItem::Firmware;
    case MCI_INFO_SERIAL:
      return vexa::InfoItem::Serial;
    default:
      return std::nullopt;
  }
}

std::optional<vexa::StatusItem> StatusItemOf(std::uint32_t item) {
  switch (item) {
    case MCI_PLXCTRL_STATUS_CONFIGURATION:
      return vexa::StatusItem::Configuration;
    case MCI_PLXCTRL_STATUS_PRODUCTID:
      return vexa::StatusItem::Product;
    case MCI_PLXCTRL_STATUS_VENDORID:
      return vexa::StatusItem::Vendor;
    default:
      return std::nullopt;
  }
}

// What a driver object that is not open does: no device is there.
class NoDevice final : public vexa::ControlBackend {
 public:
  bool Start() override { return false; }
  void Stop() override {}
  std::uint32_t Info(vexa::InfoItem /*item*/, std::string& /*text*/) override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t Status(vexa::StatusItem /*item*/, std::uint32_t& /*value*/) override {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  std::uint32_t Activate() override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t Deactivate() override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t ActivatePrevious() override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t ActivatePreferred(bool& /*activated*/) override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t SetPreferred(bool /*preferred*/) override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t SetDisplay(std::uint32_t /*state*/) override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t IsConnected(std::uint32_t /*groups*/) override { return MCIERR_NO_DEVICE_OF_GROUP; }
  std::uint32_t SetConfiguration(std::uint32_t /*word*/) override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t Remap(std::uint32_t /*code*/) override { return MCIERR_DEVICE_NOT_CONNECTED; }
  std::uint32_t SetDirectRecord(bool /*on*/) override { return MCIERR_DEVICE_NOT_CONNECTED; }
};

}  // namespace

// Hidden: as a member of an exported class it would otherwise be exported with it.
struct __attribute__((visibility("hidden"))) VexaControlDevice::Impl {
  std::mutex mutex;  // one command at a time; Open and Close too
  std::unique_ptr<vexa::ControlBackend> backend;
  NoDevice closed;
  std::string barcode;  // behind MCI_INFO_BARCODE's pointer until the next barcode read

  bool IsOpen() const { return backend != nullptr; }
  vexa::ControlBackend& Device() { return backend ? *backend : closed; }
  std::uint32_t Open(MCI_OPEN_PARMS* parameters);
  void EndSession();
  std::uint32_t Send(std::uint32_t command, std::uint32_t flags, void* parameters);
  std::uint32_t Info(std::uint32_t flags, MCI_INFO_PARMS* block);
  std::uint32_t Status(std::uint32_t flags, MCI_STATUS_PARMS* block);
  std::uint32_t SetExtended(std::uint32_t flags, const MCI_PLXCTRL_SETEX_PARMS* block);
};

std::uint32_t VexaControlDevice::Impl::Open(MCI_OPEN_PARMS* parameters) {
  if (parameters == nullptr) {
    return MCIERR_NULL_PARAMETER_BLOCK;
  }
  if (parameters->lpstrDeviceType == nullptr || parameters->lpstrDeviceType != kDeviceType) {
    return MCIERR_INVALID_DEVICE_NAME;
  }
  if (IsOpen()) {
    return MCIERR_DEVICE_OPEN;
  }
  auto newBackend = vexa::MakeControlBackend(reinterpret_cast<runtime::HWND>(parameters->dwCallback));
  if (!newBackend || !newBackend->Start()) {
    return MCIERR_OPEN_FAILED;
  }
  backend = std::move(newBackend);
  parameters->wDeviceID = TakeDeviceId();
  return MCI_SUCCESS;
}

void VexaControlDevice::Impl::EndSession() {
  if (!backend) {
    return;
  }
  // Gone even when stopping throws: the object is closed either way.
  const std::unique_ptr<vexa::ControlBackend> ending = std::move(backend);
  ending->Stop();
}

std::uint32_t VexaControlDevice::Impl::Info(std::uint32_t flags, MCI_INFO_PARMS* block) {
  const auto item = InfoItemOf(flags);
  if (!item) {
    return MCIERR_UNSUPPORTED_FUNCTION;
  }
  if (block == nullptr) {
    return MCIERR_NULL_PARAMETER_BLOCK;
  }
  if (*item != vexa::InfoItem::Barcode && (block->lpstrReturn == nullptr || block->dwRetSize == 0)) {
    return MCIERR_PARAM_OVERFLOW;
  }
  std::string text;
  const std::uint32_t result = Device().Info(*item, text);
  if (result != MCI_SUCCESS) {
    return result;
  }
  if (*item == vexa::InfoItem::Barcode) {
    barcode = std::move(text);
    block->lpstrReturn = barcode.data();
    block->dwRetSize = static_cast<std::uint32_t>(std::strlen(barcode.c_str()));
  } else {
    CopyText(text, block->lpstrReturn, block->dwRetSize);
  }
  return MCI_SUCCESS;
}

std::uint32_t VexaControlDevice::Impl::Status(std::uint32_t flags, MCI_STATUS_PARMS* block) {
  if ((flags & MCI_STATUS_ITEM) == 0) {
    return MCIERR_UNSUPPORTED_FUNCTION;
  }
  if (block == nullptr) {
    return MCIERR_NULL_PARAMETER_BLOCK;
  }
  const auto item = StatusItemOf(block->dwItem);
  if (!item) {
    return MCIERR_UNSUPPORTED_FUNCTION;
  }
  std::uint32_t value = 0;
  const std::uint32_t result = Device().Status(*item, value);
  if (result != MCI_SUCCESS) {
    return result;
  }
  block->dwReturn = *item == vexa::StatusItem::Product ? (value & 0xFFFFu) << 16 : value;
  return MCI_SUCCESS;
}

std::uint32_t VexaControlDevice::Impl::SetExtended(std::uint32_t flags, const MCI_PLXCTRL_SETEX_PARMS* block) {
  if ((flags & MCI_PLXCTRL_SETEX_CONFIGURATION) != 0) {
    return Device().SetConfiguration(block->dwValue);
  }
  if ((flags & MCI_PLXCTRL_SETEX_REMAP) != 0) {
    return Device().Remap(block->dwValue);
  }
  if ((flags & MCI_PLXCTRL_SETEX_DIRECTRECORD) != 0) {
    const bool on = (flags & MCI_PLXCTRL_SETEX_DIRECTRECORD_ON) != 0;
    const bool off = (flags & MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF) != 0;
    if (on == off) {
      return MCIERR_UNSUPPORTED_FUNCTION;
    }
    return Device().SetDirectRecord(on);
  }
  return MCIERR_UNSUPPORTED_FUNCTION;
}

std::uint32_t VexaControlDevice::Impl::Send(std::uint32_t command, std::uint32_t flags, void* parameters) {
  switch (command) {
    case MCI_INFO:
      return Info(flags, static_cast<MCI_INFO_PARMS*>(parameters));
    case MCI_STATUS:
      return Status(flags, static_cast<MCI_STATUS_PARMS*>(parameters));
    case MCI_PLXCTRL_ACTIVATE:
      return Device().Activate();
    case MCI_PLXCTRL_DEACTIVATE:
      return Device().Deactivate();
    case MCI_PLXCTRL_ACTIVATEPREVIOUS:
      return Device().ActivatePrevious();
    default:
      break;
  }
  if (parameters == nullptr) {
    switch (command) {
      case MCI_PLXCTRL_SETDISPLAY:
      case MCI_PLXCTRL_ISCONNECTED:
      case MCI_PLXCTRL_SETEX_CMD:
      case MCI_PLXCTRL_ACTIVATEPREFERRED:
      case MCI_PLXCTRL_SETPREFERRED:
        return MCIERR_NULL_PARAMETER_BLOCK;
      default:
        return MCIERR_UNSUPPORTED_FUNCTION;
    }
  }
  switch (command) {
    case MCI_PLXCTRL_SETDISPLAY:
      return Device().SetDisplay(static_cast<const MCI_PLXCTRL_DISPLAY_PARMS*>(parameters)->dwDisplayState);
    case MCI_PLXCTRL_ISCONNECTED: {
      const std::uint32_t result = Device().IsConnected(flags);
      static_cast<MCI_PLXCTRL_CONNECTED_PARMS*>(parameters)->dwReturn = result == MCI_SUCCESS ? 1 : 0;
      return result;
    }
    case MCI_PLXCTRL_SETEX_CMD:
      return SetExtended(flags, static_cast<const MCI_PLXCTRL_SETEX_PARMS*>(parameters));
    case MCI_PLXCTRL_ACTIVATEPREFERRED: {
      bool activated = false;
      const std::uint32_t result = Device().ActivatePreferred(activated);
      if (result == MCI_SUCCESS) {
        *static_cast<std::uint32_t*>(parameters) = activated ? 1 : 0;
      }
      return result;
    }
    case MCI_PLXCTRL_SETPREFERRED:
      return Device().SetPreferred(static_cast<const MCI_PLXCTRL_PREFERRED_PARMS*>(parameters)->dwPreferred != 0);
    default:
      return MCIERR_UNSUPPORTED_FUNCTION;
  }
}

VexaControlDevice::VexaControlDevice() : impl_(std::make_unique<Impl>()) {}

VexaControlDevice::~VexaControlDevice() {
  runtime::ContainExceptions(kBoundary, [this] {
    std::lock_guard lock(impl_->mutex);
    impl_->EndSession();
  });
}

std::uint32_t VexaControlDevice::Open(MCI_OPEN_PARMS* parameters) {
  return runtime::ContainExceptionsOr(kBoundary, MCIERR_OPEN_FAILED, [this, parameters] {
    std::lock_guard lock(impl_->mutex);
    return impl_->Open(parameters);
  });
}

std::uint32_t VexaControlDevice::Close(std::uint32_t command, std::uint32_t /*flags*/,
                                       MCI_GENERIC_PARMS* /*parameters*/) {
  return runtime::ContainExceptionsOr(kBoundary, MCIERR_INTERNAL, [this, command]() -> std::uint32_t {
    if (command != MCI_CLOSE) {
      return MCIERR_UNSUPPORTED_FUNCTION;
    }
    std::lock_guard lock(impl_->mutex);
    if (!impl_->IsOpen()) {
      return MCIERR_INVALID_DEVICE_ID;
    }
    impl_->EndSession();
    return MCI_SUCCESS;
  });
}

std::uint32_t VexaControlDevice::SendCommand(std::uint32_t command, std::uint32_t flags, void* parameters) {
  return runtime::ContainExceptionsOr(kBoundary, MCIERR_INTERNAL, [this, command, flags, parameters] {
    std::lock_guard lock(impl_->mutex);
    return impl_->Send(command, flags, parameters);
  });
}
