/*
 * Runs one update as the body of a thread: it takes the application's current update manager and
 * hands it the package URL.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterUpdaterThread.h"

#include <memory>
#include <string>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AutoUpdateManager.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/ErrorBoundary.h"

namespace adapter {

std::uint32_t AdapterUpdaterThread(ZekoTalkWandWebAdapterApp* app) noexcept {
  TRACE_FUNCTION("AdapterUpdaterThread");
  if (app != nullptr) {
    // An exception leaving this noexcept function would call std::terminate, so the whole run
    // stays inside the boundary.
    runtime::ContainExceptions("an update run must not end the adapter", [app] {
      TRACE_SCOPE("autoUpdateAdapter");
      // Without a current manager the run is skipped.
      if (const std::shared_ptr<AutoUpdateManager> manager = app->CurrentUpdateManager()) {
        TRACE_COMMENT("Auto-update started.");
        manager->RunUpdate(app->AdapterURL());
        TRACE_COMMENT("Auto-update completed.");
      }
    });
  }
  TRACE_FUNCTION("Exit AdapterUpdaterThread.");
  return 0;
}

}  // namespace adapter
