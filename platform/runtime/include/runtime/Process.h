#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ExitStatus.h"
#include "runtime/FileDescriptor.h"
#include "runtime/Redirect.h"

namespace runtime {

// One started program, never through a shell: the argument vector reaches it word by word.
//
// Without `detached`, the program belongs to this object: the destructor kills it (SIGKILL) if it
// still runs and reaps it, so no test or caller leaves a stray child or a zombie behind. A detached
// program runs in a session of its own (setsid), so that killing this process's group does not
// reach it, and the destructor leaves it running; it is reaped by whoever waits for it, else by
// init once this process is gone.
//
// Failures return false with the last error (an errno value): a missing program is ENOENT from
// Start, not an exit code of the child. Not for sharing between threads without a lock.
class Process {
 public:
  // A user the program runs as: the parent must be allowed to switch (in practice: be root).
  struct Credentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups; empty leaves the program none
  };

  struct Options {
    Redirect input;
    Redirect output;
    Redirect error;
    // The whole environment as NAME=value; nullopt passes this process's environment on.
    std::optional<std::vector<std::string>> environment;
    // Empty: this process's current directory.
    std::filesystem::path workingDirectory;
    std::optional<Credentials> user;
    bool detached = false;
    // Look a program name without a slash up in PATH.
    bool searchPath = false;
  };

  enum class WaitResult { Ended, TimedOut, Failed, Stopped };

  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();

  // arguments[0] is the program (a path, or a name to look up with searchPath). False with the
  // last error when it could not be started; the child's set-up and exec failures arrive here.
  bool Start(const std::vector<std::string>& arguments, const Options& options);
  bool Start(const std::vector<std::string>& arguments) { return Start(arguments, Options{}); }
  // Starts the program that the open descriptor programFd holds (execveat with an empty path), so
  // that what runs is the file that was opened, whatever its name leads to by now; arguments[0]
  // is only what the program is told its name is. The descriptor must be open for reading only
  // (a writer anywhere makes the exec fail with ETXTBSY); the program does not inherit it. It
  // stays the caller's.
  bool StartFromDescriptor(int programFd, const std::vector<std::string>& arguments, const Options& options);

  // Blocks until the program ended or timeout passed, without polling where the kernel offers a
  // process descriptor. Ended also when it had already been reaped before.
  WaitResult Wait(std::chrono::milliseconds timeout);
  // The same, and Stopped at once when stop is requested (before or while it waits); the program
  // goes on then.
  WaitResult Wait(std::chrono::milliseconds timeout, const std::stop_token& stop);
  // Waits without a limit.
  WaitResult Wait();
  // Status as far as known now (reaps the program if it has ended).
  ExitStatus Status();
  // Sends sig; false with the last error (ESRCH once it has been reaped).
  bool Kill(int sig = SIGKILL);
  // Kills and reaps a running program; the status afterwards.
  ExitStatus KillAndWait();

  // This process's environment with the given variables set (replacing any of the same name),
  // for Options::environment.
  static std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& changes);

  bool Started() const noexcept { return pid_ > 0; }
  pid_t Pid() const noexcept { return pid_; }

 private:
  bool Launch(int programFd, const std::vector<std::string>& arguments, const Options& options);
  bool Reap(bool block);
  void Reset() noexcept;

  pid_t pid_ = -1;
  FileDescriptor pidfd_;
  bool detached_ = false;
  bool reaped_ = false;
  ExitStatus status_;
};

}  // namespace runtime
