#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "devicesim/DeviceSimulatorClient.h"

// The real device simulator program in a private temporary folder. The constructor points
// ZELCOR_DEVICESIM_SOCKET of this process at the folder, so the drivers and clients of the test
// (and the programs it starts) use this simulator and no other.
class SimulatorProcess {
 public:
  SimulatorProcess();
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Starts the simulator with these arguments (standard input /dev/null, unless withInput gives
  // it a pipe that WriteInput() feeds) and waits until it answers.
  bool Start(const std::vector<std::string>& arguments = {}, bool withInput = false);
  void WriteInput(const std::string& text);
  void CloseInput();
  void Kill();  // SIGKILL: the socket file stays behind, as after a crash
  // SIGTERM; the exit status, or nullopt when it did not end within the guard time.
  std::optional<int> Terminate();
  // The exit status once it ended by itself (for example after "quit").
  std::optional<int> WaitForExit();
  bool Running() const { return pid_ > 0; }

  // What the simulator printed on standard output so far.
  std::string Output() const;
  const std::string& SocketPath() const { return socketPath_; }
  const std::filesystem::path& Folder() const { return folder_; }
  devicesim::DeviceSimulatorClient& Client() { return client_; }

  struct CommandResult {
    int status = -1;
    std::string output;
    std::string errors;
  };
  // Runs the program as a command line client (or a second simulator) and waits for it.
  CommandResult Run(const std::vector<std::string>& arguments) const;

  static constexpr std::chrono::seconds kGuard{20};

 private:
  int Spawn(const std::vector<std::string>& arguments, const std::filesystem::path& output,
            const std::filesystem::path& errors, int input) const;
  static std::optional<int> Reap(int pid);

  std::filesystem::path folder_;
  std::string socketPath_;
  devicesim::DeviceSimulatorClient client_;
  int pid_ = -1;
  int input_ = -1;
  mutable int runs_ = 0;
};

// Waits up to the guard time for condition to hold, checking now and then; for states that
// settle asynchronously in another process.
bool Eventually(const std::function<bool()>& condition);
