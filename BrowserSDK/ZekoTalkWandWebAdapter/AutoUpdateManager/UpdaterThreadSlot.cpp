/*
 * Keeps one updater thread and its manager behind a mutex. Start fills the slot unless it is
 * closed or a run is going on; Close shuts it for good, then stops and awaits the run.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdaterThreadSlot.h"

#include <utility>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AutoUpdateManager.h"

namespace adapter {

UpdaterThreadSlot::StartResult UpdaterThreadSlot::Start(std::shared_ptr<AutoUpdateManager> manager,
                                                        std::function<std::uint32_t()> routine) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return StartResult::Closed;
  }
  if (thread_.Started() && !thread_.HasEnded()) {
    return StartResult::AlreadyRunning;
  }
  current_ = std::move(manager);
  return thread_.Start(std::move(routine)) ? StartResult::Started : StartResult::Failed;
}

std::shared_ptr<AutoUpdateManager> UpdaterThreadSlot::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

bool UpdaterThreadSlot::Close(std::chrono::milliseconds bound) {
  // Moved out under the lock so that RequestStop runs without it; from then on Current returns
  // null.
  std::shared_ptr<AutoUpdateManager> manager;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    manager = std::move(current_);
  }
  if (manager) {
    manager->RequestStop();
  }
  // No Start can touch the thread any more, so it is waited for without the lock.
  if (thread_.Started() && !thread_.WaitFor(bound)) {
    abandoned_ = true;
  }
  return !abandoned_;
}

}  // namespace adapter
