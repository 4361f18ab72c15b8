#pragma once

#include <sys/wait.h>

namespace runtime {

// How a started program ended, or that it has not (yet).
class ExitStatus {
 public:
  enum class State { Running, Exited, Killed };

  ExitStatus() = default;
  // From a status as waitpid reports it.
  static ExitStatus FromWaitStatus(int status) noexcept {
    ExitStatus result;
    if (WIFEXITED(status)) {
      result.state_ = State::Exited;
      result.value_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.state_ = State::Killed;
      result.value_ = WTERMSIG(status);
    }
    return result;
  }

  State GetState() const noexcept { return state_; }
  bool Running() const noexcept { return state_ == State::Running; }
  bool Exited() const noexcept { return state_ == State::Exited; }
  bool Killed() const noexcept { return state_ == State::Killed; }
  // The exit code once exited, the signal once killed, else 0.
  int Code() const noexcept { return state_ == State::Exited ? value_ : 0; }
  int Signal() const noexcept { return state_ == State::Killed ? value_ : 0; }
  // One number for both, as a shell reports it: the exit code, or 128 + the signal.
  int ShellCode() const noexcept { return state_ == State::Killed ? 128 + value_ : value_; }

 private:
  State state_ = State::Running;
  int value_ = 0;
};

}  // namespace runtime
