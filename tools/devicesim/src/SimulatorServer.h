#pragma once

#include <cstdint>
#include <functional>
#include <list>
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

  explicit SimulatorServer(std::string socketPath);
  ~SimulatorServer();
  SimulatorServer(const SimulatorServer&) = delete;
  SimulatorServer& operator=(const SimulatorServer&) = delete;

  // Takes the socket path; false with a message when another simulator has it or it cannot be made.
  bool Listen(std::string& error);
  void SetDevice(SimulatedDevice* device) { device_ = device; }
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
  SimulatedDevice* device_ = nullptr;
  std::list<Connection> connections_;
  std::uint32_t nextDriverId_ = 1;
  WireCodec codec_;
  LineReader inputReader_;
  bool inputOpen_ = true;
};

}  // namespace devicesim
