#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

// A program running on a pseudo-terminal of its own (standard input, output and error), as a user
// at a terminal runs it. The test reads what it draws and types keys.
class PseudoTerminalProcess {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;

  // Starts program with arguments; environment entries are set (an empty value unsets).
  PseudoTerminalProcess(const std::string& program, const std::vector<std::string>& arguments,
                        const Environment& environment = {});
  PseudoTerminalProcess(const PseudoTerminalProcess&) = delete;
  PseudoTerminalProcess& operator=(const PseudoTerminalProcess&) = delete;
  // Kills a program that is still running.
  ~PseudoTerminalProcess();

  bool Started() const noexcept { return pid_ > 0; }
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

  pid_t pid_ = -1;
  int master_ = -1;
  bool closed_ = false;
  std::string output_;
};

}  // namespace test_support
