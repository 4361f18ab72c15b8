#include "devicesim/DeviceSimulatorClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "devicesim/ButtonNames.h"
#include "devicesim_protocol/FolderWatch.h"
#include "devicesim_protocol/UnixSocket.h"

namespace devicesim {

namespace {

Json::Value Request(const char* op) {
  Json::Value request(Json::objectValue);
  request["op"] = op;
  return request;
}

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

}  // namespace

std::optional<SimulatorState> SimulatorState::FromJson(const Json::Value& state) {
  SimulatorState result;
  const auto plugged = BoolMember(state, "plugged");
  const Json::Value* device = ObjectMember(state, "device");
  if (!plugged || device == nullptr || !ApplyJson(*device, result.device)) {
    return std::nullopt;
  }
  result.plugged = *plugged;
  result.displayState = UIntMember(state, "display").value_or(0);
  result.configuration = UIntMember(state, "configuration").value_or(0);
  result.directRecord = BoolMember(state, "directRecord").value_or(false);
  result.barcode = TextMember(state, "barcode").value_or("");
  result.armedFailure = UIntMember(state, "armedFailure");
  if (const Json::Value* remapped = ObjectMember(state, "remap")) {
    for (const std::string& name : remapped->getMemberNames()) {
      if (const auto on = BoolMember(*remapped, name.c_str())) {
        result.remapped[name] = *on;
      }
    }
  }
  if (const Json::Value* drivers = ArrayMember(state, "drivers")) {
    for (const Json::Value& driver : *drivers) {
      DriverSession session;
      session.id = UIntMember(driver, "id").value_or(0);
      session.pid = Int64Member(driver, "pid").value_or(0);
      session.active = BoolMember(driver, "active").value_or(false);
      session.preferred = BoolMember(driver, "preferred").value_or(false);
      result.drivers.push_back(session);
    }
  }
  result.led = TextMember(state, "led").value_or("");
  if (const Json::Value* hidraw = ObjectMember(state, "hidraw")) {
    result.accessible = BoolMember(*hidraw, "accessible").value_or(false);
    if (const Json::Value* nodes = ArrayMember(*hidraw, "nodes")) {
      for (const Json::Value& node : *nodes) {
        if (node.isString()) {
          result.hidrawNodes.push_back(node.asString());
        }
      }
    }
  }
  return result;
}

DeviceSimulatorClient::DeviceSimulatorClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}

bool DeviceSimulatorClient::Fail(std::string error) {
  lastError_ = std::move(error);
  return false;
}

bool DeviceSimulatorClient::Connect() {
  socket_ = ConnectToSocket(socketPath_);
  if (!socket_.Valid()) {
    return Fail("no device simulator at " + socketPath_ + ": " + std::strerror(errno));
  }
  reader_.Reset();
  pendingLines_.clear();
  Json::Value hello(Json::objectValue);
  hello["hello"] = kRoleControl;
  hello["protocol"] = kProtocolVersion;
  hello["pid"] = static_cast<Json::Int64>(::getpid());
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  if (!SendAll(socket_.Get(), codec_.Render(hello), kReplyTimeout)) {
    socket_.Close();
    return Fail("the device simulator at " + socketPath_ + " took no hello");
  }
  while (auto line = ReadLine(deadline)) {
    if (UIntMember(*line, "welcome")) {
      return true;
    }
  }
  socket_.Close();
  return Fail("the device simulator at " + socketPath_ + " did not answer");
}

bool DeviceSimulatorClient::WaitForSimulator(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  FolderWatch watch;
  // In place before the first attempt, so that a simulator starting in between is not missed.
  const bool watching = watch.Start(socketPath_);
  for (;;) {
    if (Connect()) {
      return true;
    }
    if (!watching) {
      return Fail("cannot watch the folder of " + socketPath_ + ": " + std::strerror(errno));
    }
    pollfd ready{watch.Descriptor(), POLLIN, 0};
    const auto left = Left(deadline);
    if (left.count() == 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return Fail("no device simulator came up at " + socketPath_);
    }
    watch.TakeEvents();
  }
}

std::optional<Json::Value> DeviceSimulatorClient::ReadLine(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    while (!pendingLines_.empty()) {
      auto message = codec_.Parse(pendingLines_.front());
      pendingLines_.erase(pendingLines_.begin());
      if (message) {
        return message;
      }
    }
    pollfd ready{socket_.Get(), POLLIN, 0};
    const auto left = Left(deadline);
    if (left.count() == 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[16 * 1024];
    const ssize_t got = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      return std::nullopt;
    }
    reader_.Feed(buffer, static_cast<std::size_t>(got), pendingLines_);
  }
}

std::optional<Json::Value> DeviceSimulatorClient::Send(Json::Value request) {
  if (!socket_.Valid() && !Connect()) {
    return std::nullopt;
  }
  nextSeq_ = nextSeq_ == UINT32_MAX ? 1 : nextSeq_ + 1;
  const std::uint32_t seq = nextSeq_;
  request["seq"] = seq;
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  if (!SendAll(socket_.Get(), codec_.Render(request), kReplyTimeout)) {
    socket_.Close();
    Fail("the connection to the device simulator broke");
    return std::nullopt;
  }
  while (auto reply = ReadLine(deadline)) {
    if (UIntMember(*reply, "seq") != seq) {
      continue;
    }
    if (!BoolMember(*reply, "ok").value_or(false)) {
      Fail(TextMember(*reply, "error").value_or("the device simulator refused the request"));
      return std::nullopt;
    }
    lastError_.clear();
    return reply;
  }
  socket_.Close();
  Fail("no answer from the device simulator");
  return std::nullopt;
}

bool DeviceSimulatorClient::Plug(const std::optional<DeviceDescription>& device) {
  Json::Value request = Request("plug");
  if (device) {
    request["device"] = ToJson(*device);
  }
  return Send(std::move(request)).has_value();
}

bool DeviceSimulatorClient::Unplug() {
  return Send(Request("unplug")).has_value();
}

bool DeviceSimulatorClient::SendButton(std::uint16_t code, std::optional<std::uint16_t> source) {
  Json::Value request = Request("button");
  request["code"] = code;
  if (source) {
    request["source"] = *source;
  }
  return Send(std::move(request)).has_value();
}

bool DeviceSimulatorClient::Press(std::string_view button, std::optional<std::uint16_t> source) {
  const ButtonName* found = FindButton(button);
  return found != nullptr ? SendButton(found->pressed, source) : Fail("no button named " + std::string(button));
}

bool DeviceSimulatorClient::Release(std::string_view button, std::optional<std::uint16_t> source) {
  const ButtonName* found = FindButton(button);
  return found != nullptr ? SendButton(found->released, source) : Fail("no button named " + std::string(button));
}

bool DeviceSimulatorClient::ScanBarcode(const std::string& text) {
  Json::Value request = Request("barcode");
  request["text"] = text;
  return Send(std::move(request)).has_value();
}

bool DeviceSimulatorClient::ChangeDefaultAudioDevice(std::uint32_t kind) {
  Json::Value request = Request("audio");
  request["kind"] = kind;
  return Send(std::move(request)).has_value();
}

bool DeviceSimulatorClient::FailNextDriverCommand(std::uint32_t result) {
  Json::Value request = Request("fail");
  request["result"] = result;
  return Send(std::move(request)).has_value();
}

bool DeviceSimulatorClient::Reactivate() {
  return Send(Request("reactivate")).has_value();
}

std::optional<SimulatorState> DeviceSimulatorClient::Status() {
  const auto reply = Send(Request("status"));
  if (!reply) {
    return std::nullopt;
  }
  const Json::Value* state = ObjectMember(*reply, "state");
  auto parsed = state != nullptr ? SimulatorState::FromJson(*state) : std::nullopt;
  if (!parsed) {
    Fail("the device simulator sent a state that cannot be read");
  }
  return parsed;
}

bool DeviceSimulatorClient::Grant() {
  return Send(Request("grant")).has_value();
}

bool DeviceSimulatorClient::Quit() {
  const bool answered = Send(Request("quit")).has_value();
  socket_.Close();
  return answered;
}

}  // namespace devicesim
