#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Eventually.h"
#include "TempFolder.h"
#include "devicesim/DeviceSimulatorClient.h"
#include "runtime/FileDescriptor.h"
#include "runtime/Process.h"

// The real device simulator program in a private temporary folder. The constructor points
// ZELCOR_DEVICESIM_SOCKET of this process at the folder, so the drivers and clients of the caller
// (and the programs it starts) use this simulator and no other. Failures come back as results,
// with the reason on standard error, so that benchmarks use it as the tests do.
class SimulatorProcess {
 public:
  explicit SimulatorProcess(const std::string& folderPrefix = "devicesim-test");
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  // Starts the simulator with these arguments (standard input /dev/null, unless withInput gives
  // it a pipe that WriteInput() feeds) and waits until it answers.
  bool Start(const std::vector<std::string>& arguments = {}, bool withInput = false);
  [[nodiscard]] bool WriteInput(const std::string& text);
  void CloseInput();
  void Kill();  // SIGKILL: the socket file stays behind, as after a crash
  // SIGSTOP and SIGCONT: a simulator that is there but answers nothing until resumed.
  bool Pause();
  bool Resume();
  // SIGTERM; the exit status, or nullopt when it did not end within the guard time.
  std::optional<int> Terminate();
  // The exit status once it ended by itself (for example after "quit").
  std::optional<int> WaitForExit();
  bool Running() const { return process_.Started() && !ended_; }

  // What the simulator printed on standard output so far.
  std::string Output() const;
  const std::string& SocketPath() const { return socketPath_; }
  const std::filesystem::path& Folder() const { return folder_.Path(); }
  devicesim::DeviceSimulatorClient& Client() { return client_; }

  struct CommandResult {
    int status = -1;
    std::string output;
    std::string errors;
  };
  // Runs the program as a command line client (or a second simulator) and waits for it; status -1
  // when it could not be started or did not end within the guard time (it is killed then).
  CommandResult Run(const std::vector<std::string>& arguments) const;

  static constexpr std::chrono::seconds kGuard{20};

 private:
  bool Spawn(runtime::Process& process, const std::vector<std::string>& arguments, const std::filesystem::path& output,
             const std::filesystem::path& errors, int input) const;

  testsupport::TempFolder folder_;
  std::string socketPath_;
  devicesim::DeviceSimulatorClient client_;
  runtime::Process process_;
  bool ended_ = false;
  bool paused_ = false;
  runtime::FileDescriptor input_;
  mutable int runs_ = 0;
};
