#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/Thread.h"

namespace adapter {

class AutoUpdateManager;

// The application's current update manager and the thread that runs it. One run at a time: a
// run that is still going on is not joined by a second one, which would download to the same file
// and start a second setup.
class UpdaterThreadSlot {
 public:
  enum class StartResult { Started, AlreadyRunning, Closed, Failed };

  // Makes manager the current one and runs routine on a new thread, unless a run is still going
  // on or the slot was closed. Failed leaves the last error of the thread start.
  StartResult Start(std::shared_ptr<AutoUpdateManager> manager, std::function<std::uint32_t()> routine);
  std::shared_ptr<AutoUpdateManager> Current() const;

  // For the adapter's exit: refuses further runs, asks the current one to stop, waits at most
  // bound for its thread and releases the manager. False when the thread is still running.
  bool Close(std::chrono::milliseconds bound);
  bool Abandoned() const noexcept { return abandoned_; }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<AutoUpdateManager> current_;
  runtime::Thread thread_;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace adapter
