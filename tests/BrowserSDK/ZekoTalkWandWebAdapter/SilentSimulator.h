#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "TempFolder.h"
#include "runtime/FileDescriptor.h"

// Stands where the device simulator would be and never answers: on a thread of its own it
// welcomes every driver that connects, as the simulator does, and reads and drops whatever the
// driver asks. Release() makes it go away.
class SilentSimulator {
 public:
  // plugged: whether the welcome reports a device.
  explicit SilentSimulator(bool plugged = false);
  ~SilentSimulator();
  SilentSimulator(const SilentSimulator&) = delete;
  SilentSimulator& operator=(const SilentSimulator&) = delete;

  std::map<std::string, std::string> Environment() const;
  // Waits until the first driver has been welcomed and has sent its first request.
  bool Hold();
  // True while the first driver is still connected, waiting for its answer.
  bool StillHeld() const;
  // How many drivers connected and were welcomed so far.
  int Welcomed() const;
  // Closes the listener and every connection.
  void Release();

 private:
  void Serve() noexcept;

  const bool plugged_;
  const testsupport::TempFolder folder_;
  const std::string path_;
  runtime::FileDescriptor listener_;
  runtime::FileDescriptor stop_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int welcomed_ = 0;
  bool firstRequest_ = false;
  bool firstConnected_ = false;
};
