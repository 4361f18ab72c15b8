#include "PseudoTerminalProcess.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace testsupport {

PseudoTerminalProcess::PseudoTerminalProcess(const std::string& program, const std::vector<std::string>& arguments,
                                             const Environment& environment,
                                             const std::optional<runtime::Process::Credentials>& user) {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 100;
  int slave = -1;
  if (openpty(&master_, &slave, nullptr, nullptr, &size) != 0) {
    return;
  }
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  runtime::Process::Options options;
  options.input = runtime::Redirect::Descriptor(slave);
  options.output = runtime::Redirect::Descriptor(slave);
  options.error = runtime::Redirect::Descriptor(slave);
  options.environment = runtime::Process::EnvironmentWith(environment);
  options.user = user;
  process_.Start(argv, options);
  // Only the program holds the terminal now, so that reading ends when it is gone.
  close(slave);
}

PseudoTerminalProcess::~PseudoTerminalProcess() {
  process_.KillAndWait();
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
  if (!process_.Started()) {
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
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (process_.Wait(std::max(left, std::chrono::milliseconds(0))) != runtime::Process::WaitResult::Ended ||
      !process_.Status().Exited()) {
    return std::nullopt;
  }
  return process_.Status().Code();
}

}  // namespace testsupport
