#include "HidrawServedDevice.h"

#include "Replies.h"
#include "devicesim/ButtonNames.h"
#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/WireCodec.h"

namespace devicesim {

namespace {

constexpr std::uint16_t kFootControlProduct = 0x1844;
constexpr std::uint16_t kHandMicrophoneProduct = 0x0C1C;

std::uint16_t SourceOf(const HidrawDeviceModel& model) {
  return FamilyOfProduct(model.product) == HidrawFamily::FootControl ? kSourceFootControl : kSourceMicrophone;
}

}  // namespace

bool ApplyToHidrawModel(const Json::Value& description, HidrawDeviceModel& model, std::string& error) {
  if (!description.isObject()) {
    error = "the device description is no object";
    return false;
  }
  HidrawDeviceModel changed = model;
  if (description.isMember("model")) {
    const auto text = TextMember(description, "model");
    const auto code = text ? ParseModelCode(*text) : std::nullopt;
    if (!code) {
      error = "a byte-level device's model is its code, such as SMP3810 or 3200, not '" + text.value_or("") + "'";
      return false;
    }
    changed.code = *code;
  }
  const auto word = [&](const char* key, std::uint16_t& field) {
    if (!description.isMember(key)) {
      return true;
    }
    const auto value = WordMember(description, key);
    if (!value) {
      error = std::string("a USB device's ") + key + " is a number of 0 to 0xFFFF";
      return false;
    }
    field = *value;
    return true;
  };
  if (!word("vendor", changed.vendor) || !word("product", changed.product) || !word("firmware", changed.bcdDevice)) {
    return false;
  }
  if (description.isMember("serial")) {
    const auto serial = TextMember(description, "serial");
    if (!serial) {
      error = "the serial is a text";
      return false;
    }
    changed.serial = *serial;
  }
  if (description.isMember("source")) {
    const auto source = WordMember(description, "source");
    if (!source || (*source != kSourceMicrophone && *source != kSourceFootControl)) {
      error = "a byte-level device is a microphone or a foot control";
      return false;
    }
    if (!description.isMember("product") && SourceOf(changed) != *source) {
      changed.product = *source == kSourceFootControl ? kFootControlProduct : kHandMicrophoneProduct;
    }
  }
  model = std::move(changed);
  return true;
}

HidrawServedDevice::HidrawServedDevice(const std::string& root, const HidrawDeviceModel& model,
                                       std::function<void(const std::string&)> print)
    : root_(root), print_(std::move(print)), player_(root, model, print_) {}

Json::Value HidrawServedDevice::Welcome() const {
  Json::Value welcome(Json::objectValue);
  welcome["welcome"] = kProtocolVersion;
  welcome["plugged"] = false;
  welcome["source"] = SourceOf(player_.State().model);
  return welcome;
}

void HidrawServedDevice::DriverConnected(std::uint32_t driver, std::int64_t pid) {
  print_("driver " + std::to_string(driver) + " connected (pid " + std::to_string(pid) +
         "): it sees no device, the device is on the hidraw tree");
}

void HidrawServedDevice::DriverDisconnected(std::uint32_t driver) {
  print_("driver " + std::to_string(driver) + " disconnected");
}

Json::Value HidrawServedDevice::DriverRequest(std::uint32_t /*driver*/, const Json::Value& request) {
  // The wire's drivers never see this device.
  return Result(TextMember(request, "op") == "connected" ? kNoDeviceOfGroup : kNotConnected);
}

Json::Value HidrawServedDevice::ControlRequest(const Json::Value& request) {
  const std::string op = TextMember(request, "op").value_or("");
  const auto plugged = [this] { return player_.State().plugged; };
  if (op == "plug") {
    HidrawDeviceModel model = player_.State().model;
    std::string error;
    if (request.isMember("device") && !ApplyToHidrawModel(request["device"], model, error)) {
      return Refused(error);
    }
    player_.Unplug();
    player_.SetModel(model);
    if (!player_.Plug(true)) {
      return Refused("the device could not be plugged in (see the simulator's output)");
    }
  } else if (op == "unplug") {
    if (!player_.Unplug()) {
      return Refused("no device is plugged in");
    }
  } else if (op == "button") {
    const auto code = WordMember(request, "code");
    if (!code) {
      return Refused("a button needs a code of 0 to 65535");
    }
    if (!plugged()) {
      return Refused("no device is plugged in");
    }
    if (!player_.Button(*code)) {
      return Refused("the " + ModelName(player_.State().model.code) + " has no button for " +
                     DescribeButtonCode(*code));
    }
  } else if (op == "send") {
    const auto bytes = ParseHexBytes(TextMember(request, "bytes").value_or(""));
    if (!bytes || bytes->empty()) {
      return Refused("send needs the report's bytes in hexadecimal");
    }
    if (!plugged()) {
      return Refused("no device is plugged in");
    }
    // The command interface when the device has one, else the pedals' own.
    if (!player_.SendRaw(*bytes, HidrawDevicePlayer::Interface::Command) &&
        !player_.SendRaw(*bytes, HidrawDevicePlayer::Interface::Buttons)) {
      return Refused("the report could not be sent");
    }
  } else if (op == "grant") {
    if (!player_.MakeAccessible()) {
      return Refused("no device is plugged in");
    }
  } else if (op == "status") {
    Json::Value reply = Ok();
    reply["state"] = State();
    return reply;
  } else if (op == "quit") {
    quitRequested_ = true;
  } else {
    return Refused("'" + op + "' is not for a byte-level device (it takes plug, unplug, press, release, click, " +
                   "send, grant, status and quit)");
  }
  return Ok();
}

Json::Value HidrawServedDevice::State() const {
  const HidrawDevicePlayer::Snapshot snapshot = player_.State();
  Json::Value state(Json::objectValue);
  state["plugged"] = snapshot.plugged;
  // The same members as the wire's device, so that one reader serves both.
  Json::Value device(Json::objectValue);
  device["model"] = ModelName(snapshot.model.code);
  device["vendor"] = snapshot.model.vendor;
  device["product"] = snapshot.model.product;
  device["firmware"] = snapshot.model.bcdDevice;
  device["serial"] = snapshot.model.serial;
  device["source"] = SourceOf(snapshot.model);
  state["device"] = device;
  state["led"] = snapshot.leds ? Json::Value(HexBytes(*snapshot.leds)) : Json::Value(Json::nullValue);
  Json::Value hidraw(Json::objectValue);
  hidraw["root"] = root_;
  hidraw["accessible"] = snapshot.accessible;
  Json::Value nodes(Json::arrayValue);
  for (const std::string& node : snapshot.nodes) {
    nodes.append(node);
  }
  hidraw["nodes"] = nodes;
  hidraw["code"] = snapshot.model.code;
  hidraw["eventMode"] = snapshot.eventMode;
  hidraw["buttons"] = snapshot.buttonMask;
  hidraw["openers"] = static_cast<Json::UInt64>(snapshot.openers);
  hidraw["reports"] = static_cast<Json::UInt64>(snapshot.reportsSent);
  hidraw["dropped"] = static_cast<Json::UInt64>(snapshot.reportsDropped);
  hidraw["writes"] = static_cast<Json::UInt64>(snapshot.writes);
  hidraw["lastWrite"] = HexBytes(snapshot.lastWrite);
  state["hidraw"] = hidraw;
  return state;
}

}  // namespace devicesim
