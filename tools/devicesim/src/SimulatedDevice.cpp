#include "SimulatedDevice.h"

#include <array>
#include <sstream>

#include "Replies.h"
#include "devicesim/ButtonNames.h"
#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/WireCodec.h"
#include "shared/DeviceGroups.h"

namespace devicesim {

namespace {

std::string DisplayName(std::uint32_t state) {
  switch (state) {
    case 0:
      return "off";
    case 1:
      return "default";
    case 2:
      return "play";
    case 6:
      return "record insert";
    case 7:
      return "record";
    case 9:
      return "record blink";
    case 10:
      return "command";
    case 11:
      return "command blink";
    default:
      return {};
  }
}

std::string Hex(std::uint32_t value) {
  std::ostringstream text;
  text << "0x" << std::hex << std::uppercase << value;
  return text.str();
}

// Remap codes: the button and whether the code switches its remapping on.
struct RemapCode {
  std::uint32_t code;
  const char* button;
  bool on;
};
constexpr std::array<RemapCode, 6> kRemapCodes{{{209, "Smart1", false},
                                                {210, "Smart1", true},
                                                {211, "Smart2", false},
                                                {212, "Smart2", true},
                                                {213, "Trigger", false},
                                                {214, "Trigger", true}}};

}  // namespace

SimulatedDevice::SimulatedDevice(DeviceDescription device, bool plugged, std::uint32_t configuration, Outputs outputs)
    : device_(std::move(device)),
      plugged_(plugged),
      initialConfiguration_(configuration),
      configuration_(configuration),
      outputs_(std::move(outputs)) {}

Json::Value SimulatedDevice::Description() const {
  Json::Value description = ToJson(device_);
  description["groups"] = DeviceGroups(device_);
  description["configuration"] = configuration_;
  return description;
}

Json::Value SimulatedDevice::Welcome() const {
  Json::Value welcome(Json::objectValue);
  welcome["welcome"] = kProtocolVersion;
  welcome["plugged"] = plugged_;
  welcome["source"] = device_.source;
  if (plugged_) {
    welcome["device"] = Description();
  }
  return welcome;
}

void SimulatedDevice::DriverConnected(std::uint32_t driver, std::int64_t pid) {
  drivers_[driver].pid = pid;
  outputs_.print("driver " + std::to_string(driver) + " connected (pid " + std::to_string(pid) + ")");
}

void SimulatedDevice::DriverDisconnected(std::uint32_t driver) {
  if (drivers_.erase(driver) != 0) {
    outputs_.print("driver " + std::to_string(driver) + " disconnected");
  }
}

void SimulatedDevice::SetActive(Driver& driver, std::uint32_t id, bool active) {
  if (driver.active != active) {
    driver.active = active;
    outputs_.print("driver " + std::to_string(id) + (active ? " active" : " inactive"));
  }
}

Json::Value SimulatedDevice::DriverRequest(std::uint32_t id, const Json::Value& request) {
  const auto found = drivers_.find(id);
  const auto op = TextMember(request, "op");
  if (found == drivers_.end() || !op) {
    return Result(kUnsupported);
  }
  // The connection query is left alone: the library asks it before nearly every command, so an
  // armed failure would never reach the command it was meant for.
  if (*op != "connected" && armedFailure_) {
    const std::uint32_t result = *armedFailure_;
    armedFailure_.reset();
    outputs_.print("driver " + std::to_string(id) + ": armed failure " + std::to_string(result) + " returned for " +
                   *op);
    return Result(result);
  }
  if (*op == "connected") {
    const std::uint32_t groups = UIntMember(request, "groups").value_or(0);
    const bool match = plugged_ && vexa::InGroups(DeviceGroups(device_), groups);
    return Result(match ? kSuccess : kNoDeviceOfGroup);
  }
  if (!plugged_) {
    return Result(kNotConnected);
  }
  return DeviceAnswer(found->second, id, *op, request);
}

Json::Value SimulatedDevice::DeviceAnswer(Driver& driver, std::uint32_t id, const std::string& op,
                                          const Json::Value& request) {
  Json::Value reply = Result(kSuccess);
  const std::string who = "driver " + std::to_string(id);
  if (op == "info") {
    const std::string item = TextMember(request, "item").value_or("");
    if (item == "name") {
      reply["text"] = device_.model;
    } else if (item == "firmware") {
      reply["text"] = std::to_string(device_.firmware);
    } else if (item == "serial") {
      reply["text"] = device_.serial;
    } else if (item == "barcode") {
      reply["text"] = barcode_;
    } else {
      return Result(kUnsupported);
    }
  } else if (op == "status") {
    const std::string item = TextMember(request, "item").value_or("");
    if (item == "configuration") {
      reply["value"] = configuration_;
    } else if (item == "product") {
      reply["value"] = device_.product;
    } else if (item == "vendor") {
      reply["value"] = device_.vendor;
    } else {
      return Result(kUnsupported);
    }
  } else if (op == "activate" || op == "activatePrevious") {
    SetActive(driver, id, true);
  } else if (op == "deactivate") {
    SetActive(driver, id, false);
  } else if (op == "activatePreferred") {
    if (driver.preferred) {
      SetActive(driver, id, true);
    }
    reply["value"] = driver.preferred ? 1 : 0;
  } else if (op == "setPreferred") {
    const auto preferred = BoolMember(request, "value");
    if (!preferred) {
      return Result(kUnsupported);
    }
    if (driver.preferred != *preferred) {
      driver.preferred = *preferred;
      outputs_.print(who + (*preferred ? " preferred" : " not preferred"));
    }
  } else if (op == "display") {
    const auto state = UIntMember(request, "value");
    if (!state) {
      return Result(kUnsupported);
    }
    if (displayState_ != *state) {
      displayState_ = *state;
      const std::string name = DisplayName(*state);
      outputs_.print("LED " + std::to_string(*state) + (name.empty() ? "" : " (" + name + ")"));
    }
  } else if (op == "configuration") {
    const auto word = UIntMember(request, "value");
    if (!word) {
      return Result(kUnsupported);
    }
    if (configuration_ != *word) {
      configuration_ = *word;
      outputs_.print("configuration " + Hex(*word) + ", barcode events " +
                     ((*word & kConfigurationBarcodeEvents) != 0 ? "on" : "off"));
      // Every driver keeps the word it was told at the plug-in.
      Broadcast("configuration", "value", *word);
    }
  } else if (op == "remap") {
    const auto code = UIntMember(request, "value");
    const RemapCode* known = nullptr;
    for (const RemapCode& candidate : kRemapCodes) {
      if (code == candidate.code) {
        known = &candidate;
      }
    }
    if (known == nullptr) {
      return Result(kUnsupported);
    }
    const auto previous = remapped_.find(known->button);
    if (previous == remapped_.end() || previous->second != known->on) {
      remapped_[known->button] = known->on;
      outputs_.print(std::string("remap ") + known->button + (known->on ? " on" : " off"));
    }
  } else if (op == "directRecord") {
    const auto on = BoolMember(request, "on");
    if (!on || (DeviceGroups(device_) & vexa::kDirectRecordGroups) == 0) {
      return Result(kUnsupported);
    }
    if (directRecord_ != *on) {
      directRecord_ = *on;
      outputs_.print(std::string("direct record ") + (*on ? "on" : "off"));
    }
  } else {
    return Result(kUnsupported);
  }
  return reply;
}

void SimulatedDevice::Broadcast(const char* event, const char* key, std::uint32_t value) {
  Json::Value message(Json::objectValue);
  message["event"] = event;
  if (key != nullptr) {
    message[key] = value;
  }
  outputs_.broadcast(message);
}

void SimulatedDevice::PlugIn(const DeviceDescription& device) {
  // A device plugged in starts afresh; the drivers' sessions (active, preferred) stay.
  device_ = device;
  plugged_ = true;
  displayState_ = 0;
  configuration_ = initialConfiguration_;
  directRecord_ = false;
  remapped_.clear();
  barcode_.clear();
  outputs_.print("plugged " + Describe(device_));
  Json::Value message(Json::objectValue);
  message["event"] = "added";
  message["source"] = device_.source;
  message["device"] = Description();
  outputs_.broadcast(message);
}

void SimulatedDevice::PullOut() {
  plugged_ = false;
  outputs_.print("unplugged " + device_.model);
  Broadcast("removed", "source", device_.source);
}

Json::Value SimulatedDevice::ControlRequest(const Json::Value& request) {
  const std::string op = TextMember(request, "op").value_or("");
  if (op == "plug") {
    DeviceDescription device = device_;
    if (request.isMember("device") && !ApplyJson(request["device"], device)) {
      return Refused("the device description has a member of the wrong type");
    }
    if (plugged_) {
      PullOut();
    }
    PlugIn(device);
  } else if (op == "unplug") {
    if (!plugged_) {
      return Refused("no device is plugged in");
    }
    PullOut();
  } else if (op == "button") {
    const auto code = WordMember(request, "code");
    const auto source = request.isMember("source") ? WordMember(request, "source") : device_.source;
    if (!code || !source) {
      return Refused("a button needs a code and a source of 0 to 65535");
    }
    if (!plugged_) {
      return Refused("no device is plugged in");
    }
    outputs_.print("button " + DescribeButtonCode(*code) + " (code " + std::to_string(*code) + ") from " +
                   SourceName(*source));
    Json::Value message(Json::objectValue);
    message["event"] = "button";
    message["code"] = *code;
    message["source"] = *source;
    outputs_.broadcast(message);
  } else if (op == "barcode") {
    const auto text = TextMember(request, "text");
    if (!text) {
      return Refused("a barcode needs a text");
    }
    if (!plugged_) {
      return Refused("no device is plugged in");
    }
    barcode_ = *text;
    if ((configuration_ & kConfigurationBarcodeEvents) != 0) {
      outputs_.print("barcode '" + *text + "' scanned");
      Broadcast("barcode");
    } else {
      outputs_.print("barcode '" + *text + "' kept, not announced: barcode events are off");
    }
  } else if (op == "audio") {
    const auto kind = UIntMember(request, "kind");
    if (!kind || *kind > 1) {
      return Refused("the audio device kind is 0 (recording) or 1 (other)");
    }
    outputs_.print(std::string("default audio device changed (kind ") + std::to_string(*kind) +
                   (*kind == 0 ? ", recording)" : ", other)"));
    Broadcast("audio", "kind", *kind);
  } else if (op == "fail") {
    const auto result = UIntMember(request, "result");
    if (!result) {
      return Refused("a failure needs a result of 0 to 4294967295");
    }
    armedFailure_ = *result;
    outputs_.print("armed: the next driver command returns " + std::to_string(*result));
  } else if (op == "reactivate") {
    outputs_.print("re-activation requested");
    Broadcast("reactivate");
  } else if (op == "status") {
    Json::Value reply = Ok();
    reply["state"] = State();
    return reply;
  } else if (op == "quit") {
    quitRequested_ = true;
  } else {
    return Refused("unknown request '" + op + "'");
  }
  return Ok();
}

Json::Value SimulatedDevice::State() const {
  Json::Value state(Json::objectValue);
  state["plugged"] = plugged_;
  state["device"] = ToJson(device_);
  state["display"] = displayState_;
  state["configuration"] = configuration_;
  state["directRecord"] = directRecord_;
  state["barcode"] = barcode_;
  Json::Value remapped(Json::objectValue);
  for (const auto& [button, on] : remapped_) {
    remapped[button] = on;
  }
  state["remap"] = remapped;
  if (armedFailure_) {
    state["armedFailure"] = *armedFailure_;
  }
  Json::Value drivers(Json::arrayValue);
  for (const auto& [id, driver] : drivers_) {
    Json::Value entry(Json::objectValue);
    entry["id"] = id;
    entry["pid"] = static_cast<Json::Int64>(driver.pid);
    entry["active"] = driver.active;
    entry["preferred"] = driver.preferred;
    drivers.append(entry);
  }
  state["drivers"] = drivers;
  return state;
}

}  // namespace devicesim
