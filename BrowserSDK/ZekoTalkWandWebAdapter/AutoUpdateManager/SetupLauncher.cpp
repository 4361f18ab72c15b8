#include "ZekoTalkWandWebAdapter/AutoUpdateManager/SetupLauncher.h"

#include <algorithm>
#include <string>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/LastError.h"
#include "runtime/Process.h"

namespace adapter {

namespace {

constexpr const char16_t* kExecuteSetupFile = u"ExecuteSetupFile";
// The wait is cut into slices so that a closing adapter stops waiting promptly.
constexpr std::chrono::milliseconds kWaitSlice{100};

enum class WaitOutcome { Ended, TimedOut, Failed, Stopped };

}  // namespace

bool SetupLauncher::Execute(const std::string& path) {
  UPDATE_INFO(app_, kExecuteSetupFile, "Installing a new Adapter package.");
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  options.error = runtime::Redirect::Null();
  // The setup must outlive the adapter, which the browser may end at any time.
  options.detached = true;
  runtime::Process setup;
  if (!setup.Start({path, "/Update"}, options)) {
    TRACE_ERROR(static_cast<std::int32_t>(runtime::GetLastError()), "Cannot start the Adapter setup file.");
    return false;
  }

  const auto deadline = std::chrono::steady_clock::now() + wait_;
  WaitOutcome outcome = WaitOutcome::TimedOut;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) {
      outcome = WaitOutcome::TimedOut;
      break;
    }
    const runtime::Process::WaitResult result = setup.Wait(std::min(left, kWaitSlice));
    if (result == runtime::Process::WaitResult::Ended) {
      outcome = WaitOutcome::Ended;
      break;
    }
    if (result == runtime::Process::WaitResult::Failed) {
      outcome = WaitOutcome::Failed;
      break;
    }
    if (stop_.stop_requested()) {
      outcome = WaitOutcome::Stopped;
      break;
    }
  }

  switch (outcome) {
    case WaitOutcome::Ended: {
      TRACE_COMMENT("WAIT_OBJECT_0");
      const runtime::ExitStatus status = setup.Status();
      if (!status.Exited() || status.Code() != 0) {
        const std::string text = "The Adapter setup ended with status " + std::to_string(status.ShellCode()) + ".";
        TRACE_ERROR(status.ShellCode(), text.c_str());
        return false;
      }
      break;
    }
    case WaitOutcome::TimedOut:
      TRACE_ERROR(258, "WAIT_TIMEOUT");
      UPDATE_ERROR(app_, kExecuteSetupFile, "WAIT_TIMEOUT");
      break;
    case WaitOutcome::Failed:
      TRACE_ERROR(-1, "WAIT_FAILED");
      UPDATE_ERROR(app_, kExecuteSetupFile, "WAIT_FAILED");
      break;
    case WaitOutcome::Stopped:
      TRACE_COMMENT("The adapter is closing: the Adapter setup goes on without it.");
      break;
  }
  return true;
}

}  // namespace adapter
