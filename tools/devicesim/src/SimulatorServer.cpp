#include "SimulatorServer.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "SimulatedDevice.h"
#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/UnixSocket.h"

namespace devicesim {

namespace {

// The device of the wire as the server's device.
class WireDevice final : public SimulatorServer::Device {
 public:
  explicit WireDevice(SimulatedDevice& device) : device_(device) {}
  Json::Value Welcome() const override { return device_.Welcome(); }
  void DriverConnected(std::uint32_t driver, std::int64_t pid) override { device_.DriverConnected(driver, pid); }
  void DriverDisconnected(std::uint32_t driver) override { device_.DriverDisconnected(driver); }
  Json::Value DriverRequest(std::uint32_t driver, const Json::Value& request) override {
    return device_.DriverRequest(driver, request);
  }
  Json::Value ControlRequest(const Json::Value& request) override { return device_.ControlRequest(request); }
  bool QuitRequested() const override { return device_.QuitRequested(); }

 private:
  SimulatedDevice& device_;
};

}  // namespace

void SimulatorServer::SetDevice(SimulatedDevice* device) {
  wireDevice_ = std::make_unique<WireDevice>(*device);
  device_ = wireDevice_.get();
}

SimulatorServer::SimulatorServer(std::string socketPath) : socketPath_(std::move(socketPath)) {}

SimulatorServer::~SimulatorServer() {
  if (!listener_.Valid()) {
    return;
  }
  // Only our own socket file goes: a simulator started after us may have taken the name.
  struct stat status {};
  if (::stat(socketPath_.c_str(), &status) == 0 && status.st_ino == socketInode_) {
    ::unlink(socketPath_.c_str());
  }
}

bool SimulatorServer::Listen(std::string& error) {
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGHUP);
  // Taken as events of the loop, so that the socket file is removed on the way out.
  if (::sigprocmask(SIG_BLOCK, &termination, nullptr) != 0) {
    error = std::string("sigprocmask: ") + std::strerror(errno);
    return false;
  }
  signals_ = runtime::FileDescriptor(::signalfd(-1, &termination, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signals_.Valid()) {
    error = std::string("signalfd: ") + std::strerror(errno);
    return false;
  }
  ::signal(SIGPIPE, SIG_IGN);
  listener_ = ListenAtSocket(socketPath_, error);
  if (!listener_.Valid()) {
    return false;
  }
  struct stat status {};
  if (::stat(socketPath_.c_str(), &status) == 0) {
    socketInode_ = status.st_ino;
  }
  return true;
}

int SimulatorServer::Run(const InputHandler& input) {
  // Signals, the listener, standard input and the device's own, then the connections.
  constexpr std::size_t kOwnDescriptors = 4;
  inputOpen_ = static_cast<bool>(input);
  std::vector<pollfd> ready;
  std::vector<Connection*> polled;
  while (!device_->QuitRequested()) {
    ready.clear();
    polled.clear();
    ready.push_back({signals_.Get(), POLLIN, 0});
    ready.push_back({listener_.Get(), POLLIN, 0});
    ready.push_back({inputOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
    ready.push_back({device_->Descriptor(), POLLIN, 0});
    for (Connection& connection : connections_) {
      const short events = static_cast<short>(POLLIN | (connection.output.empty() ? 0 : POLLOUT));
      ready.push_back({connection.socket.Get(), events, 0});
      polled.push_back(&connection);
    }
    if (::poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 1;
    }
    if (ready[0].revents != 0) {
      return 0;
    }
    if (ready[1].revents != 0) {
      Accept();
    }
    if (ready[2].revents != 0) {
      ReadInput(input);
    }
    if (ready[3].revents != 0) {
      device_->Process();
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      const short revents = ready[i + kOwnDescriptors].revents;
      if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        Read(*polled[i]);
      }
    }
    for (Connection& connection : connections_) {
      Flush(connection);
    }
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->closing) {
        Drop(*it);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // A quit request's answer goes out before the simulator does.
  for (Connection& connection : connections_) {
    if (!connection.output.empty()) {
      SendAll(connection.socket.Get(), connection.output, std::chrono::milliseconds(1000));
    }
  }
  return 0;
}

void SimulatorServer::Accept() {
  for (;;) {
    runtime::FileDescriptor socket(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.Valid()) {
      return;  // EAGAIN: nobody else waiting
    }
    if (connections_.size() >= kMaxConnections) {
      continue;  // closed at once: too many peers
    }
    connections_.emplace_back();
    connections_.back().socket = std::move(socket);
  }
}

void SimulatorServer::Read(Connection& connection) {
  char buffer[16 * 1024];
  const ssize_t got = ::recv(connection.socket.Get(), buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
    return;
  }
  if (got <= 0) {
    connection.closing = true;
    return;
  }
  std::vector<std::string> lines;
  connection.reader.Feed(buffer, static_cast<std::size_t>(got), lines);
  for (const std::string& line : lines) {
    if (connection.closing || device_->QuitRequested()) {
      break;
    }
    HandleLine(connection, line);
  }
}

void SimulatorServer::HandleLine(Connection& connection, const std::string& line) {
  const auto message = codec_.Parse(line);
  if (!message) {
    return;
  }
  if (connection.role == Role::Unknown) {
    const auto role = TextMember(*message, "hello");
    if (role == kRoleDriver) {
      connection.role = Role::Driver;
      connection.driverId = nextDriverId_++;
      device_->DriverConnected(connection.driverId, Int64Member(*message, "pid").value_or(0));
      Queue(connection, device_->Welcome());
    } else if (role == kRoleControl) {
      connection.role = Role::Control;
      Json::Value welcome(Json::objectValue);
      welcome["welcome"] = kProtocolVersion;
      Queue(connection, welcome);
    }
    return;
  }
  const auto seq = UIntMember(*message, "seq");
  if (!seq) {
    return;
  }
  Json::Value reply = connection.role == Role::Driver ? device_->DriverRequest(connection.driverId, *message)
                                                      : device_->ControlRequest(*message);
  reply["seq"] = *seq;
  Queue(connection, reply);
}

void SimulatorServer::Queue(Connection& connection, const Json::Value& message) {
  if (connection.closing) {
    return;
  }
  connection.output += codec_.Render(message);
  if (connection.output.size() > kMaxQueuedBytes) {
    connection.closing = true;  // it stopped reading long ago
  }
}

void SimulatorServer::Broadcast(const Json::Value& event) {
  for (Connection& connection : connections_) {
    if (connection.role == Role::Driver) {
      Queue(connection, event);
    }
  }
}

void SimulatorServer::Flush(Connection& connection) {
  while (!connection.output.empty() && !connection.closing) {
    const ssize_t sent = ::send(connection.socket.Get(), connection.output.data(), connection.output.size(),
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      connection.output.erase(0, static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        connection.closing = true;
      }
      return;
    }
  }
}

void SimulatorServer::Drop(Connection& connection) {
  if (connection.role == Role::Driver) {
    device_->DriverDisconnected(connection.driverId);
  }
  connection.socket.Close();
}

void SimulatorServer::ReadInput(const InputHandler& input) {
  char buffer[4096];
  const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
    return;
  }
  if (got <= 0) {
    inputOpen_ = false;  // the simulator runs on without its keyboard
    return;
  }
  std::vector<std::string> lines;
  inputReader_.Feed(buffer, static_cast<std::size_t>(got), lines);
  for (const std::string& line : lines) {
    input(line);
    if (device_->QuitRequested()) {
      return;
    }
  }
}

}  // namespace devicesim
