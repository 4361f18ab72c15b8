#include "PseudoTerminalProcess.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace test_support {

PseudoTerminalProcess::PseudoTerminalProcess(const std::string& program, const std::vector<std::string>& arguments,
                                             const Environment& environment) {
  // Everything the child needs is built before the fork: after it only exec-safe calls remain.
  std::vector<std::string> argumentCopies;
  argumentCopies.push_back(program);
  argumentCopies.insert(argumentCopies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argumentCopies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);

  std::vector<std::string> environmentCopies;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : environment) {
      replaced = replaced || key == name;
    }
    if (!replaced) {
      environmentCopies.emplace_back(text);
    }
  }
  for (const auto& [key, value] : environment) {
    if (!value.empty()) {
      environmentCopies.push_back(key + "=" + value);
    }
  }
  std::vector<char*> envp;
  for (std::string& entry : environmentCopies) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ == 0) {
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
}

PseudoTerminalProcess::~PseudoTerminalProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) {
    close(master_);
  }
}

bool PseudoTerminalProcess::ReadSome(std::chrono::milliseconds timeout) {
  if (closed_) {
    return false;
  }
  pollfd entry{master_, POLLIN, 0};
  const int ready = poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready < 0) {
    return errno == EINTR;
  }
  if (ready == 0) {
    return true;
  }
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  if (got <= 0) {
    // EIO: every process on the terminal has closed it.
    closed_ = got == 0 || errno != EINTR;
    return !closed_;
  }
  output_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool PseudoTerminalProcess::WaitFor(std::string_view text, std::size_t offset, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.size() < offset || output_.find(text, offset) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(left)) {
      return false;
    }
  }
  return true;
}

void PseudoTerminalProcess::Type(std::string_view keys) const {
  if (master_ >= 0) {
    [[maybe_unused]] const ssize_t wrote = write(master_, keys.data(), keys.size());
  }
}

std::optional<int> PseudoTerminalProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!closed_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    ReadSome(left);
  }
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) {
    return std::nullopt;
  }
  pid_ = -1;
  if (!WIFEXITED(status)) {
    return std::nullopt;
  }
  return WEXITSTATUS(status);
}

}  // namespace test_support
