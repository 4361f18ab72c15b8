#include "SimulatorLink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/UnixSocket.h"

namespace vexa {

namespace {

// The device as the welcome or an "added" event describes it; no record when the description
// is missing or one of its members is absent or of the wrong type.
SimulatorLink::PluggedDevice Described(const Json::Value& message) {
  SimulatorLink::PluggedDevice plugged;
  const Json::Value* description = devicesim::ObjectMember(message, "device");
  if (description == nullptr) {
    return plugged;
  }
  const auto model = devicesim::TextMember(*description, "model");
  const auto firmware = devicesim::UIntMember(*description, "firmware");
  const auto serial = devicesim::TextMember(*description, "serial");
  const auto vendor = devicesim::UIntMember(*description, "vendor");
  const auto product = devicesim::UIntMember(*description, "product");
  const auto groups = devicesim::UIntMember(*description, "groups");
  const auto source = devicesim::WordMember(*description, "source");
  const auto configuration = devicesim::UIntMember(*description, "configuration");
  if (!model || !firmware || !serial || !vendor || !product || !groups || !source || !configuration) {
    return plugged;
  }
  DeviceRecord record;
  record.name = *model;
  record.firmware = std::to_string(*firmware);
  record.serial = *serial;
  record.vendor = *vendor;
  record.product = static_cast<std::uint16_t>(*product & 0xFFFFu);
  record.groups = *groups;
  record.source = *source;
  plugged.record = std::move(record);
  plugged.configuration = *configuration;
  return plugged;
}

}  // namespace

SimulatorLink::SimulatorLink(std::string socketPath, DeviceEvents events)
    : socketPath_(std::move(socketPath)), cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), presence_(events) {}

bool SimulatorLink::Start() {
  if (!cancel_.Valid()) {
    return false;
  }
  // Without a watch (folder missing) the session still works with a simulator that is there now;
  // it just cannot notice one that comes later.
  if (watch_.Start(socketPath_)) {
    loop_.Watch(watch_.Descriptor(), POLLIN, [self = shared_from_this()](short) { self->FolderChanged(); });
  }
  Connect(false);
  if (!loop_.Start()) {
    loop_.Stop(std::chrono::milliseconds(0));
    Disconnect(true);
    return false;
  }
  return true;
}

void SimulatorLink::Stop() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(cancel_.Get(), &one, sizeof one);
  Disconnect(loop_.Stop(kStopTimeout));
}

void SimulatorLink::Disconnect(bool loopEnded) {
  {
    std::lock_guard lock(mutex_);
    if (loopEnded) {
      socket_.Close();
      connection_ = -1;
    } else if (socket_.Valid()) {
      ::shutdown(socket_.Get(), SHUT_RDWR);
    }
    ++generation_;
  }
  replyArrived_.notify_all();
}

void SimulatorLink::FolderChanged() {
  if (!watch_.TakeEvents()) {
    return;
  }
  if (connection_ >= 0) {
    // A new simulator may have taken the socket's place before the old one's end was read: the
    // end waiting now is read first, so that the new one is connected to. One that fell silent
    // is still listening there, and this appearance is its successor's.
    pollfd ready{connection_, POLLIN, 0};
    if (::poll(&ready, 1, 0) > 0) {
      ReadConnection();
    }
  }
  if (connection_ < 0) {
    Connect(true);
  }
}

void SimulatorLink::ConnectionReady() {
  if (!ReadConnection()) {
    Connect(true);
  }
}

void SimulatorLink::WatchConnection() {
  loop_.Watch(connection_, POLLIN, [self = shared_from_this()](short) { self->ConnectionReady(); });
}

bool SimulatorLink::Connect(bool announceDevice) {
  runtime::FileDescriptor socket = devicesim::ConnectToSocket(socketPath_);
  if (!socket.Valid()) {
    return false;
  }
  Json::Value hello(Json::objectValue);
  hello["hello"] = devicesim::kRoleDriver;
  hello["protocol"] = devicesim::kProtocolVersion;
  hello["pid"] = static_cast<Json::Int64>(::getpid());
  if (!devicesim::SendAll(socket.Get(), readCodec_.Render(hello), kSendTimeout)) {
    return false;
  }
  // The welcome tells whether a device is plugged; lines before it are not ours and are skipped.
  reader_.Reset();
  std::vector<std::string> lines;
  std::optional<Json::Value> welcome;
  const auto deadline = std::chrono::steady_clock::now() + kHandshakeTimeout;
  while (!welcome) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    std::array<pollfd, 2> ready{{{socket.Get(), POLLIN, 0}, {cancel_.Get(), POLLIN, 0}}};
    if (left.count() <= 0 || ::poll(ready.data(), ready.size(), static_cast<int>(left.count())) <= 0 ||
        ready[1].revents != 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    reader_.Feed(buffer, static_cast<std::size_t>(got), lines);
    while (!lines.empty() && !welcome) {
      auto message = readCodec_.Parse(lines.front());
      lines.erase(lines.begin());
      if (message && devicesim::UIntMember(*message, "welcome")) {
        welcome = std::move(message);
      }
    }
  }
  const bool plugged = devicesim::BoolMember(*welcome, "plugged").value_or(false);
  const std::uint16_t source = devicesim::WordMember(*welcome, "source").value_or(0);
  {
    std::lock_guard lock(mutex_);
    socket_ = std::move(socket);
    connection_ = socket_.Get();
    silent_ = false;
    plugged_.reset();
    if (plugged) {
      plugged_ = Described(*welcome);
    }
  }
  WatchConnection();
  presence_.LinkUp(plugged, source, announceDevice);
  HandleLines(lines);  // events that came with the welcome
  return true;
}

bool SimulatorLink::ReadConnection() {
  char buffer[16 * 1024];
  const ssize_t got = ::recv(connection_, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
    return true;
  }
  if (got <= 0) {
    return DropConnection();
  }
  std::vector<std::string> lines;
  reader_.Feed(buffer, static_cast<std::size_t>(got), lines);
  HandleLines(lines);
  return true;
}

bool SimulatorLink::DropConnection() {
  loop_.Unwatch(connection_);
  bool wasSilent = false;
  {
    std::lock_guard lock(mutex_);
    socket_.Close();
    connection_ = -1;
    ++generation_;
    wasSilent = std::exchange(silent_, false);
    plugged_.reset();
  }
  replyArrived_.notify_all();
  reader_.Reset();
  // Losing the simulator is losing the device it simulates.
  presence_.LinkLost();
  return wasSilent;
}

void SimulatorLink::HandleLines(std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    auto message = readCodec_.Parse(line);
    if (!message) {
      continue;
    }
    if (const auto seq = devicesim::UIntMember(*message, "seq")) {
      std::lock_guard lock(mutex_);
      // A reply counts only with a result; anything else under a seq is garbage.
      if (*seq == awaitedSeq_ && awaitedSeq_ != 0 && devicesim::UIntMember(*message, "result")) {
        reply_ = std::move(message);
        replyArrived_.notify_all();
      }
      continue;
    }
    HandleEvent(*message);
  }
}

void SimulatorLink::HandleEvent(const Json::Value& message) {
  const auto event = devicesim::TextMember(message, "event");
  if (!event) {
    return;
  }
  // Without a source the event comes from the device; a source that is no 16-bit word spoils it.
  std::uint16_t source = presence_.Source();
  if (message.isMember("source")) {
    const auto given = devicesim::WordMember(message, "source");
    if (!given) {
      return;
    }
    source = *given;
  }
  const DeviceEvents& events = presence_.Events();
  if (*event == "button") {
    if (const auto code = devicesim::WordMember(message, "code")) {
      events.Button(*code, source);
    }
  } else if (*event == "barcode") {
    events.Barcode();
  } else if (*event == "reactivate") {
    events.Reactivate();
  } else if (*event == "added") {
    {
      // Kept before the arrival is posted: whoever it wakes reads the new device.
      std::lock_guard lock(mutex_);
      plugged_ = Described(message);
    }
    presence_.Arrived(source);
  } else if (*event == "removed") {
    {
      std::lock_guard lock(mutex_);
      plugged_.reset();
    }
    presence_.Removed(source);
  } else if (*event == "configuration") {
    if (const auto word = devicesim::UIntMember(message, "value")) {
      RememberConfiguration(*word);
    }
  } else if (*event == "audio") {
    const auto kind = devicesim::UIntMember(message, "kind");
    if (kind && *kind <= 1) {
      events.AudioChanged(static_cast<std::uint16_t>(*kind));
    }
  }
}

std::optional<Json::Value> SimulatorLink::Request(Json::Value request) {
  std::unique_lock lock(mutex_);
  if (!socket_.Valid() || silent_) {
    return std::nullopt;
  }
  nextSeq_ = nextSeq_ == UINT32_MAX ? 1 : nextSeq_ + 1;
  const std::uint32_t seq = nextSeq_;
  const std::uint64_t generation = generation_;
  request["seq"] = seq;
  awaitedSeq_ = seq;
  reply_.reset();
  if (!devicesim::SendAll(socket_.Get(), writeCodec_.Render(request), kSendTimeout)) {
    awaitedSeq_ = 0;
    GiveUpOnSilentSimulator();
    return std::nullopt;
  }
  replyArrived_.wait_for(lock, kReplyTimeout, [&] { return reply_.has_value() || generation_ != generation; });
  awaitedSeq_ = 0;
  if (reply_) {
    std::optional<Json::Value> reply = std::move(reply_);
    reply_.reset();
    return reply;
  }
  if (generation_ == generation && socket_.Valid()) {
    GiveUpOnSilentSimulator();
  }
  return std::nullopt;
}

std::optional<SimulatorLink::PluggedDevice> SimulatorLink::Plugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

void SimulatorLink::RememberConfiguration(std::uint32_t word) {
  std::lock_guard lock(mutex_);
  if (plugged_) {
    plugged_->configuration = word;
  }
}

void SimulatorLink::GiveUpOnSilentSimulator() {
  // The loop sees the end, closes the connection and reports the removal; until then no request
  // waits on it again.
  silent_ = true;
  ::shutdown(socket_.Get(), SHUT_RDWR);
}

}  // namespace vexa
