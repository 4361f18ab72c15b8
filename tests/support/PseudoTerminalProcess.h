#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/Process.h"

namespace testsupport {

// A program whose standard input, output and error are a pseudo-terminal of its own, as when a user
// starts it at a terminal. The test reads what it draws and types keys.
class PseudoTerminalProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts program with arguments and this process's environment with the given variables set,
  // as user when one is given.
  PseudoTerminalProcess(const std::string& program, const std::vector<std::string>& arguments,
                        const Environment& environment = {},
                        const std::optional<runtime::Process::Credentials>& user = std::nullopt);
  PseudoTerminalProcess(const PseudoTerminalProcess&) = delete;
  PseudoTerminalProcess& operator=(const PseudoTerminalProcess&) = delete;
  // Kills a program that is still running.
  ~PseudoTerminalProcess();

  bool Started() const noexcept { return process_.Started(); }
  // Reads until the output from offset on holds text; false when the time is up or the terminal
  // closed first.
  bool WaitFor(std::string_view text, std::size_t offset = 0,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Type(std::string_view keys) const;
  // Reads until the program closes the terminal and returns its exit status; nothing when it is
  // still running after timeout or was killed by a signal.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  const std::string& Output() const noexcept { return output_; }

 private:
  // Reads what is there within timeout; false once the terminal is closed.
  bool ReadSome(std::chrono::milliseconds timeout);

  runtime::Process process_;
  int master_ = -1;
  bool closed_ = false;
  std::string output_;
};

}  // namespace testsupport
