#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/WireCodec.h"
#include "runtime/FileDescriptor.h"

namespace devicesim {

class SimulatedDevice;

// The simulator's one thread: a poll() loop over the listening socket, the connections of drivers
// and control clients, the termination signals and, in interactive mode, standard input. It
// sleeps until one of them has something; writes are queued per connection so that a peer that
// stops reading never stalls the others (one that falls far behind is dropped).
class SimulatorServer {
 public:
  // A line typed on standard input; the server only collects the lines.
  using InputHandler = std::function<void(const std::string& line)>;

  // What the server serves: the device the drivers reach over the wire, or one that they do not
  // see there (a byte-level device on a fake hidraw tree), which only takes control requests.
  class Device {
   public:
    virtual ~Device() = default;
    virtual Json::Value Welcome() const = 0;
    virtual void DriverConnected(std::uint32_t driver, std::int64_t pid) = 0;
    virtual void DriverDisconnected(std::uint32_t driver) = 0;
    virtual Json::Value DriverRequest(std::uint32_t driver, const Json::Value& request) = 0;
    virtual Json::Value ControlRequest(const Json::Value& request) = 0;
    virtual bool QuitRequested() const = 0;
    // A descriptor the loop watches for the device, -1 for none; Process() when it is readable.
    virtual int Descriptor() const { return -1; }
    virtual void Process() {}
  };

  explicit SimulatorServer(std::string socketPath);
  ~SimulatorServer();
  SimulatorServer(const SimulatorServer&) = delete;
  SimulatorServer& operator=(const SimulatorServer&) = delete;

  // Takes the socket path; false with a message when another simulator has it or it cannot be made.
  bool Listen(std::string& error);
  void SetDevice(Device* device) { device_ = device; }
  void SetDevice(SimulatedDevice* device);
  // Runs until SIGINT, SIGTERM or SIGHUP arrives or the device was asked to quit. Standard input
  // is read only with an input handler; its end stops only the reading.
  int Run(const InputHandler& input);
  // Queues an event for every driver.
  void Broadcast(const Json::Value& event);

  static constexpr std::size_t kMaxConnections = 64;
  static constexpr std::size_t kMaxQueuedBytes = 1024 * 1024;

 private:
  enum class Role { Unknown, Driver, Control };
  struct Connection {
    runtime::FileDescriptor socket;
    LineReader reader;
    std::string output;
    Role role = Role::Unknown;
    std::uint32_t driverId = 0;
    bool closing = false;
  };

  void Accept();
  void Read(Connection& connection);
  void HandleLine(Connection& connection, const std::string& line);
  void Queue(Connection& connection, const Json::Value& message);
  void Flush(Connection& connection);
  void Drop(Connection& connection);
  void ReadInput(const InputHandler& input);

  std::string socketPath_;
  runtime::FileDescriptor listener_;
  runtime::FileDescriptor signals_;
  std::uint64_t socketInode_ = 0;
  Device* device_ = nullptr;
  std::unique_ptr<Device> wireDevice_;
  std::list<Connection> connections_;
  std::uint32_t nextDriverId_ = 1;
  WireCodec codec_;
  LineReader inputReader_;
  bool inputOpen_ = true;
};

}  // namespace devicesim
