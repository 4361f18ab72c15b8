#include "SimulatorBackend.h"

#include <utility>

#include "SimulatorLink.h"
#include "devicesim_protocol/WireCodec.h"
#include "shared/DeviceGroups.h"
#include "vexacontroldrv/VexaControlDevice.h"

namespace vexa {

namespace {

const char* InfoName(InfoItem item) {
  switch (item) {
    case InfoItem::Barcode:
      return "barcode";
    case InfoItem::Name:
      return "name";
    case InfoItem::Firmware:
      return "firmware";
    case InfoItem::Serial:
      return "serial";
  }
  return "";
}

const char* StatusName(StatusItem item) {
  switch (item) {
    case StatusItem::Configuration:
      return "configuration";
    case StatusItem::Product:
      return "product";
    case StatusItem::Vendor:
      return "vendor";
  }
  return "";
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

}  // namespace

struct SimulatorBackend::Answer {
  std::uint32_t result = MCIERR_DEVICE_NOT_CONNECTED;
  Json::Value reply;
};

SimulatorBackend::SimulatorBackend(std::string socketPath, runtime::HWND callback)
    : link_(std::make_shared<SimulatorLink>(std::move(socketPath), DeviceEvents(callback))) {}

SimulatorBackend::~SimulatorBackend() {
  Stop();
}

bool SimulatorBackend::Start() {
  running_ = link_->Start();
  return running_;
}

void SimulatorBackend::Stop() {
  if (std::exchange(running_, false)) {
    link_->Stop();
  }
}

SimulatorBackend::Answer SimulatorBackend::Ask(Json::Value request, std::uint32_t notConnected) {
  Answer answer;
  answer.result = notConnected;
  auto reply = link_->Request(std::move(request));
  if (!reply) {
    return answer;
  }
  answer.result = devicesim::UIntMember(*reply, "result").value_or(MCIERR_INTERNAL);
  answer.reply = std::move(*reply);
  return answer;
}

std::uint32_t SimulatorBackend::Info(InfoItem item, std::string& text) {
  // The barcode changes with every scan: only it is asked for.
  if (item != InfoItem::Barcode) {
    const auto plugged = link_->Plugged();
    if (!plugged) {
      return MCIERR_DEVICE_NOT_CONNECTED;
    }
    if (const auto& record = plugged->record) {
      text = item == InfoItem::Name ? record->name : item == InfoItem::Firmware ? record->firmware : record->serial;
      return MCI_SUCCESS;
    }
  }
  Answer answer = Ask(Op("info", "item", InfoName(item)), MCIERR_DEVICE_NOT_CONNECTED);
  if (answer.result == MCI_SUCCESS) {
    text = devicesim::TextMember(answer.reply, "text").value_or("");
  }
  return answer.result;
}

std::uint32_t SimulatorBackend::Status(StatusItem item, std::uint32_t& value) {
  const auto plugged = link_->Plugged();
  if (!plugged) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  if (const auto& record = plugged->record) {
    switch (item) {
      case StatusItem::Configuration:
        value = plugged->configuration;
        break;
      case StatusItem::Product:
        value = record->product;
        break;
      case StatusItem::Vendor:
        value = record->vendor;
        break;
    }
    return MCI_SUCCESS;
  }
  Answer answer = Ask(Op("status", "item", StatusName(item)), MCIERR_DEVICE_NOT_CONNECTED);
  if (answer.result == MCI_SUCCESS) {
    value = devicesim::UIntMember(answer.reply, "value").value_or(0);
  }
  return answer.result;
}

std::uint32_t SimulatorBackend::Activate() {
  return Ask(Op("activate"), MCIERR_DEVICE_NOT_CONNECTED).result;
}

std::uint32_t SimulatorBackend::Deactivate() {
  return Ask(Op("deactivate"), MCIERR_DEVICE_NOT_CONNECTED).result;
}

std::uint32_t SimulatorBackend::ActivatePrevious() {
  return Ask(Op("activatePrevious"), MCIERR_DEVICE_NOT_CONNECTED).result;
}

std::uint32_t SimulatorBackend::ActivatePreferred(bool& activated) {
  const Answer answer = Ask(Op("activatePreferred"), MCIERR_DEVICE_NOT_CONNECTED);
  if (answer.result == MCI_SUCCESS) {
    activated = devicesim::UIntMember(answer.reply, "value").value_or(0) != 0;
  }
  return answer.result;
}

std::uint32_t SimulatorBackend::SetPreferred(bool preferred) {
  return Ask(Op("setPreferred", "value", preferred), MCIERR_DEVICE_NOT_CONNECTED).result;
}

std::uint32_t SimulatorBackend::SetDisplay(std::uint32_t state) {
  return Ask(Op("display", "value", state), MCIERR_DEVICE_NOT_CONNECTED).result;
}

std::uint32_t SimulatorBackend::IsConnected(std::uint32_t groups) {
  const auto plugged = link_->Plugged();
  if (!plugged) {
    return MCIERR_NO_DEVICE_OF_GROUP;
  }
  if (plugged->record) {
    return InGroups(plugged->record->groups, groups) ? MCI_SUCCESS : MCIERR_NO_DEVICE_OF_GROUP;
  }
  return Ask(Op("connected", "groups", groups), MCIERR_NO_DEVICE_OF_GROUP).result;
}

std::uint32_t SimulatorBackend::SetConfiguration(std::uint32_t word) {
  const std::uint32_t result = Ask(Op("configuration", "value", word), MCIERR_DEVICE_NOT_CONNECTED).result;
  if (result == MCI_SUCCESS) {
    link_->RememberConfiguration(word);
  }
  return result;
}

std::uint32_t SimulatorBackend::Remap(std::uint32_t code) {
  return Ask(Op("remap", "value", code), MCIERR_DEVICE_NOT_CONNECTED).result;
}

std::uint32_t SimulatorBackend::SetDirectRecord(bool on) {
  return Ask(Op("directRecord", "on", on), MCIERR_DEVICE_NOT_CONNECTED).result;
}

}  // namespace vexa
