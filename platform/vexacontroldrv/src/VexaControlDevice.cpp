#include "vexacontroldrv/VexaControlDevice.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "SimulatorLink.h"
#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/WireCodec.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/Thread.h"

namespace {

constexpr std::string_view kDeviceType = "DictCtrl";
constexpr std::chrono::milliseconds kStopTimeout{5000};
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

const char* InfoItem(std::uint32_t flags) {
  switch (flags) {
    case MCI_INFO_BARCODE:
      return "barcode";
    case MCI_INFO_NAME:
      return "name";
    case MCI_INFO_FIRMWARE:
      return "firmware";
    case MCI_INFO_SERIAL:
      return "serial";
    default:
      return nullptr;
  }
}

const char* StatusItem(std::uint32_t item) {
  switch (item) {
    case MCI_PLXCTRL_STATUS_CONFIGURATION:
      return "configuration";
    case MCI_PLXCTRL_STATUS_PRODUCTID:
      return "product";
    case MCI_PLXCTRL_STATUS_VENDORID:
      return "vendor";
    default:
      return nullptr;
  }
}

Json::Value Op(const char* name) {
  Json::Value request(Json::objectValue);
  request["op"] = name;
  return request;
}

Json::Value Op(const char* name, const char* key, const Json::Value& value) {
  Json::Value request = Op(name);
  request[key] = value;
  return request;
}

// The answer of the simulator to one command: its result and, on success, the reply's members.
struct Answer {
  std::uint32_t result = MCIERR_DEVICE_NOT_CONNECTED;
  Json::Value reply;
};

}  // namespace

// Hidden: as a member of an exported class it would otherwise be exported with it.
struct __attribute__((visibility("hidden"))) VexaControlDevice::Impl {
  std::mutex mutex;  // one command at a time; Open and Close too
  std::shared_ptr<vexa::SimulatorLink> link;
  runtime::Thread eventThread;
  std::string barcode;  // behind MCI_INFO_BARCODE's pointer until the next barcode read

  bool IsOpen() const { return link != nullptr; }
  std::uint32_t Open(MCI_OPEN_PARMS* parameters);
  void EndSession();
  std::uint32_t Send(std::uint32_t command, std::uint32_t flags, void* parameters);
  Answer Ask(Json::Value request, std::uint32_t notConnected = MCIERR_DEVICE_NOT_CONNECTED);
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
  auto newLink = std::make_shared<vexa::SimulatorLink>(devicesim::DefaultSocketPath(),
                                                       reinterpret_cast<runtime::HWND>(parameters->dwCallback));
  if (!newLink->Prepare() || !eventThread.Start([newLink] { return newLink->Run(); })) {
    newLink->Disconnect(true);
    return MCIERR_OPEN_FAILED;
  }
  link = std::move(newLink);
  parameters->wDeviceID = TakeDeviceId();
  return MCI_SUCCESS;
}

void VexaControlDevice::Impl::EndSession() {
  if (!link) {
    return;
  }
  link->Wake();
  const bool ended = eventThread.WaitFor(kStopTimeout);
  link->Disconnect(ended);
  link.reset();
  eventThread = runtime::Thread();
}

Answer VexaControlDevice::Impl::Ask(Json::Value request, std::uint32_t notConnected) {
  Answer answer;
  answer.result = notConnected;
  if (!link) {
    return answer;
  }
  auto reply = link->Request(std::move(request));
  if (!reply) {
    return answer;
  }
  answer.result = devicesim::UIntMember(*reply, "result").value_or(MCIERR_INTERNAL);
  answer.reply = std::move(*reply);
  return answer;
}

std::uint32_t VexaControlDevice::Impl::Info(std::uint32_t flags, MCI_INFO_PARMS* block) {
  const char* item = InfoItem(flags);
  if (item == nullptr) {
    return MCIERR_UNSUPPORTED_FUNCTION;
  }
  if (block == nullptr) {
    return MCIERR_NULL_PARAMETER_BLOCK;
  }
  if (flags != MCI_INFO_BARCODE && (block->lpstrReturn == nullptr || block->dwRetSize == 0)) {
    return MCIERR_PARAM_OVERFLOW;
  }
  Answer answer = Ask(Op("info", "item", item));
  if (answer.result != MCI_SUCCESS) {
    return answer.result;
  }
  std::string text = devicesim::TextMember(answer.reply, "text").value_or("");
  if (flags == MCI_INFO_BARCODE) {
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
  const char* item = StatusItem(block->dwItem);
  if (item == nullptr) {
    return MCIERR_UNSUPPORTED_FUNCTION;
  }
  Answer answer = Ask(Op("status", "item", item));
  if (answer.result != MCI_SUCCESS) {
    return answer.result;
  }
  const std::uint32_t value = devicesim::UIntMember(answer.reply, "value").value_or(0);
  block->dwReturn = block->dwItem == MCI_PLXCTRL_STATUS_PRODUCTID ? (value & 0xFFFFu) << 16 : value;
  return MCI_SUCCESS;
}

std::uint32_t VexaControlDevice::Impl::SetExtended(std::uint32_t flags, const MCI_PLXCTRL_SETEX_PARMS* block) {
  Json::Value request;
  if ((flags & MCI_PLXCTRL_SETEX_CONFIGURATION) != 0) {
    request = Op("configuration", "value", block->dwValue);
  } else if ((flags & MCI_PLXCTRL_SETEX_REMAP) != 0) {
    request = Op("remap", "value", block->dwValue);
  } else if ((flags & MCI_PLXCTRL_SETEX_DIRECTRECORD) != 0) {
    const bool on = (flags & MCI_PLXCTRL_SETEX_DIRECTRECORD_ON) != 0;
    const bool off = (flags & MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF) != 0;
    if (on == off) {
      return MCIERR_UNSUPPORTED_FUNCTION;
    }
    request = Op("directRecord", "on", on);
  } else {
    return MCIERR_UNSUPPORTED_FUNCTION;
  }
  return Ask(std::move(request)).result;
}

std::uint32_t VexaControlDevice::Impl::Send(std::uint32_t command, std::uint32_t flags, void* parameters) {
  switch (command) {
    case MCI_INFO:
      return Info(flags, static_cast<MCI_INFO_PARMS*>(parameters));
    case MCI_STATUS:
      return Status(flags, static_cast<MCI_STATUS_PARMS*>(parameters));
    case MCI_PLXCTRL_ACTIVATE:
      return Ask(Op("activate")).result;
    case MCI_PLXCTRL_DEACTIVATE:
      return Ask(Op("deactivate")).result;
    case MCI_PLXCTRL_ACTIVATEPREVIOUS:
      return Ask(Op("activatePrevious")).result;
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
    case MCI_PLXCTRL_SETDISPLAY: {
      const auto* block = static_cast<const MCI_PLXCTRL_DISPLAY_PARMS*>(parameters);
      return Ask(Op("display", "value", block->dwDisplayState)).result;
    }
    case MCI_PLXCTRL_ISCONNECTED: {
      auto* block = static_cast<MCI_PLXCTRL_CONNECTED_PARMS*>(parameters);
      const Answer answer = Ask(Op("connected", "groups", flags), MCIERR_NO_DEVICE_OF_GROUP);
      block->dwReturn = answer.result == MCI_SUCCESS ? 1 : 0;
      return answer.result;
    }
    case MCI_PLXCTRL_SETEX_CMD:
      return SetExtended(flags, static_cast<const MCI_PLXCTRL_SETEX_PARMS*>(parameters));
    case MCI_PLXCTRL_ACTIVATEPREFERRED: {
      auto* activated = static_cast<std::uint32_t*>(parameters);
      const Answer answer = Ask(Op("activatePreferred"));
      if (answer.result == MCI_SUCCESS) {
        *activated = devicesim::UIntMember(answer.reply, "value").value_or(0) != 0 ? 1 : 0;
      }
      return answer.result;
    }
    case MCI_PLXCTRL_SETPREFERRED: {
      const auto* block = static_cast<const MCI_PLXCTRL_PREFERRED_PARMS*>(parameters);
      return Ask(Op("setPreferred", "value", block->dwPreferred != 0)).result;
    }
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
