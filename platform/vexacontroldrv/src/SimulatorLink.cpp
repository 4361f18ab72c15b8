#include "SimulatorLink.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/UnixSocket.h"
#include "runtime/ErrorBoundary.h"
#include "vexacontroldrv/VexaControlDevice.h"

namespace vexa {

namespace {

// MAKELONG gives a LONG, which widens to LPARAM with its sign, as the receiver expects.
runtime::LPARAM MakeLParam(std::uint16_t low, std::uint16_t high) {
  const auto value = static_cast<std::uint32_t>(low) | (static_cast<std::uint32_t>(high) << 16);
  return static_cast<runtime::LPARAM>(static_cast<std::int32_t>(value));
}

}  // namespace

SimulatorLink::SimulatorLink(std::string socketPath, runtime::HWND callback)
    : socketPath_(std::move(socketPath)), callback_(callback), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool SimulatorLink::Prepare() {
  if (!wake_.Valid()) {
    return false;
  }
  // Without a watch (folder missing) the session still works with a simulator that is there now;
  // it just cannot notice one that comes later.
  watch_.Start(socketPath_);
  Connect(false);
  return true;
}

void SimulatorLink::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof one);
}

void SimulatorLink::Disconnect(bool threadEnded) {
  {
    std::lock_guard lock(mutex_);
    if (threadEnded) {
      socket_.Close();
      connection_ = -1;
    } else if (socket_.Valid()) {
      ::shutdown(socket_.Get(), SHUT_RDWR);
    }
    ++generation_;
  }
  replyArrived_.notify_all();
}

std::uint32_t SimulatorLink::Run() noexcept {
  // Ends like a failed wait.
  constexpr const char* kBoundary = "the driver's link thread must not end the process with an exception";
  return runtime::ContainExceptionsOr(kBoundary, 1u, [this]() -> std::uint32_t {
    for (;;) {
      std::array<pollfd, 3> ready{};
      nfds_t count = 0;
      ready[count++] = {wake_.Get(), POLLIN, 0};
      const int watchIndex = watch_.Active() ? static_cast<int>(count) : -1;
      if (watch_.Active()) {
        ready[count++] = {watch_.Descriptor(), POLLIN, 0};
      }
      const int connectionIndex = connection_ >= 0 ? static_cast<int>(count) : -1;
      if (connection_ >= 0) {
        ready[count++] = {connection_, POLLIN, 0};
      }
      if (::poll(ready.data(), count, -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return 1;
      }
      if (ready[0].revents != 0) {
        return 0;
      }
      bool appeared = false;
      if (watchIndex >= 0 && ready[static_cast<std::size_t>(watchIndex)].revents != 0) {
        appeared = watch_.TakeEvents();
      }
      if (connectionIndex >= 0 && ready[static_cast<std::size_t>(connectionIndex)].revents != 0) {
        // A new simulator may have taken the socket's place before the old one's end was read,
        // and its appearance was drained above while still connected. One that fell silent is
        // still listening there: it waits for a new appearance.
        appeared = !ReadConnection() || appeared;
      }
      if (appeared && connection_ < 0) {
        Connect(true);
      }
    }
  });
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
    std::array<pollfd, 2> ready{{{socket.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}}};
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
    devicePresent_ = plugged;
    deviceSource_ = source;
  }
  if (announceDevice && plugged) {
    Post(WM_VEXA_DEVICE_EVENT, 1, source);
  }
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
  bool wasPresent = false;
  bool wasSilent = false;
  std::uint16_t source = 0;
  {
    std::lock_guard lock(mutex_);
    socket_.Close();
    connection_ = -1;
    ++generation_;
    wasSilent = std::exchange(silent_, false);
    wasPresent = devicePresent_;
    source = deviceSource_;
    devicePresent_ = false;
  }
  replyArrived_.notify_all();
  reader_.Reset();
  // Losing the simulator is losing the device it simulates.
  if (wasPresent) {
    Post(WM_VEXA_DEVICE_EVENT, 2, source);
  }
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
  std::uint16_t source = 0;
  if (message.isMember("source")) {
    const auto given = devicesim::WordMember(message, "source");
    if (!given) {
      return;
    }
    source = *given;
  } else {
    std::lock_guard lock(mutex_);
    source = deviceSource_;
  }
  if (*event == "button") {
    if (const auto code = devicesim::WordMember(message, "code")) {
      Post(WM_VEXA_BUTTON_EVENT, *code, source);
    }
  } else if (*event == "barcode") {
    Post(WM_VEXA_BARCODE_READY, 0, 0);
  } else if (*event == "reactivate") {
    Post(WM_VEXA_REACTIVATE, 0, 0);
  } else if (*event == "added" || *event == "removed") {
    const bool added = *event == "added";
    {
      std::lock_guard lock(mutex_);
      devicePresent_ = added;
      deviceSource_ = source;
    }
    Post(WM_VEXA_DEVICE_EVENT, added ? 1 : 2, source);
  } else if (*event == "audio") {
    const auto kind = devicesim::UIntMember(message, "kind");
    if (kind && *kind <= 1) {
      Post(WM_VEXA_DEVICE_EVENT, 3, static_cast<std::uint16_t>(devicesim::kSourceAudioKindBase + *kind));
    }
  }
}

void SimulatorLink::Post(std::uint32_t message, std::uint16_t code, std::uint16_t source) const {
  if (callback_ != nullptr) {
    runtime::PostMessage(callback_, message, 0, MakeLParam(code, source));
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

void SimulatorLink::GiveUpOnSilentSimulator() {
  // The thread sees the end, closes the connection and reports the removal; until then no
  // request waits on it again.
  silent_ = true;
  ::shutdown(socket_.Get(), SHUT_RDWR);
}

}  // namespace vexa
