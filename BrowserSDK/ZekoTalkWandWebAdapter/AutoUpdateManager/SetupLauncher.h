#pragma once

#include <chrono>
#include <stop_token>
#include <string>

namespace adapter {

class IUpdateHost;

// Starts a downloaded setup in update mode and waits a while for it to end.
class SetupLauncher {
 public:
  SetupLauncher(IUpdateHost& app, std::chrono::milliseconds wait, std::stop_token stop) noexcept
      : app_(app), wait_(wait), stop_(std::move(stop)) {}

  // Starts {path, "/Update"} in a session of its own with its standard streams on /dev/null (the
  // adapter's standard output is the browser's channel) and waits up to the wait time, or until
  // stop is requested. True when it was started and has not been seen to fail: a setup still
  // running when the wait ends counts as started; one that ended with a status other than 0 has
  // failed. A started setup is never killed.
  bool Execute(const std::string& path);
  // The same for the setup that programFd holds (open for reading only), told that path is its
  // name: what runs is the file behind the descriptor, whatever path names by now.
  bool Execute(const std::string& path, int programFd);

 private:
  IUpdateHost& app_;
  std::chrono::milliseconds wait_;
  std::stop_token stop_;
};

}  // namespace adapter
