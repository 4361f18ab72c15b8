#pragma once

#include <mutex>
#include <utility>

#include "buttoncontroller/IButtonController.h"

namespace adapter {

// The application's one controller, and the lock that every use of it takes. The library wants
// one caller at a time, and the pipe thread, the notify-window thread, the library's notification
// thread and the controller thread all reach for it; a call must also never meet a controller
// that is being closed or is already gone.
class ButtonControllerSlot {
 public:
  using IButtonController = Zelcor::Capture::Internal::IButtonController;

  // Runs work(controller) under the lock. controller is null when there is none, or when it has
  // been withdrawn for closing: callers then answer as if there were no controller.
  template <typename Work>
  decltype(auto) Use(Work&& work) {
    std::lock_guard lock(mutex_);
    return std::forward<Work>(work)(controller_);
  }

  void Install(IButtonController* controller) {
    std::lock_guard lock(mutex_);
    controller_ = controller;
  }

  // Takes the controller out: once this returns, no call is running on it and no new one
  // reaches it. Closing then happens without the lock, because the library's close waits for its
  // notification thread, which may itself be waiting here to read the device name.
  IButtonController* Withdraw() {
    std::lock_guard lock(mutex_);
    return std::exchange(controller_, nullptr);
  }

  bool Empty() {
    std::lock_guard lock(mutex_);
    return controller_ == nullptr;
  }

 private:
  // Recursive: a library call may report back on the calling thread (a log line, an error).
  std::recursive_mutex mutex_;
  IButtonController* controller_ = nullptr;
};

}  // namespace adapter
