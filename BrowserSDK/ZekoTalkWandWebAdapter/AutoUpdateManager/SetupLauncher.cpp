/*
 * Runs a setup program as a detached process and turns what is seen of it into a bool. The
 * overload that takes only a path opens the file and hands the descriptor to the other, which
 * starts the process and waits for its end, the time limit or a stop request.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/SetupLauncher.h"

#include <fcntl.h>

#include <cerrno>
#include <string>

#include "ZekoTalkWandWebAdapter/AutoUpdateManager/IUpdateHost.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/FileDescriptor.h"
#include "runtime/LastError.h"
#include "runtime/Process.h"

namespace adapter {

namespace {

constexpr const char16_t* kExecuteSetupFile = u"ExecuteSetupFile";

}  // namespace

bool SetupLauncher::Execute(const std::string& path) {
  const runtime::FileDescriptor program(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!program.Valid()) {
    // Written here as well because the other overload, which logs this line for a file that opens,
    // is not reached.
    UPDATE_INFO(app_, kExecuteSetupFile, "Installing a new Adapter package.");
    TRACE_ERROR(errno, "Cannot start the Adapter setup file.");
    return false;
  }
  return Execute(path, program.Get());
}

bool SetupLauncher::Execute(const std::string& path, int programFd) {
  UPDATE_INFO(app_, kExecuteSetupFile, "Installing a new Adapter package.");
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  options.error = runtime::Redirect::Null();
  // The setup must outlive the adapter, which the browser may end at any time.
  options.detached = true;
  runtime::Process setup;
  if (!setup.StartFromDescriptor(programFd, {path, "/Update"}, options)) {
    TRACE_ERROR(static_cast<std::int32_t>(runtime::GetLastError()), "Cannot start the Adapter setup file.");
    return false;
  }

  switch (setup.Wait(wait_, stop_)) {
    case runtime::Process::WaitResult::Ended: {
      TRACE_COMMENT("WAIT_OBJECT_0");
      const runtime::ExitStatus status = setup.Status();
      // Exited is tested first, so that Code is read only for a normal exit; a setup ended by a
      // signal counts as failed too.
      if (!status.Exited() || status.Code() != 0) {
        const std::string text = "The Adapter setup ended with status " + std::to_string(status.ShellCode()) + ".";
        TRACE_ERROR(status.ShellCode(), text.c_str());
        return false;
      }
      break;
    }
    // Here and in the cases below the setup's outcome is unknown rather than bad, so they break
    // out to the final true; a timeout or a failed wait is still logged as an error.
    case runtime::Process::WaitResult::TimedOut:
      TRACE_ERROR(258, "WAIT_TIMEOUT");
      UPDATE_ERROR(app_, kExecuteSetupFile, "WAIT_TIMEOUT");
      break;
    case runtime::Process::WaitResult::Failed:
      TRACE_ERROR(-1, "WAIT_FAILED");
      UPDATE_ERROR(app_, kExecuteSetupFile, "WAIT_FAILED");
      break;
    case runtime::Process::WaitResult::Stopped:
      TRACE_COMMENT("The adapter is closing: the Adapter setup goes on without it.");
      break;
  }
  return true;
}

}  // namespace adapter
