#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/StdHandles.h"

int main() {
  // Writing to a port the browser has closed must fail, not end the process.
  runtime::IgnoreBrokenPipeSignal();
  // Exceptions that the adapter, the controller library and the driver contain at their
  // boundaries become visible in the trace log.
  runtime::SetExceptionReporter(&adapter::tracelog::TraceContainedException);
  auto app = std::make_unique<adapter::ZekoTalkWandWebAdapterApp>();
  const int exitValue = appframework::AfxWinMain(*app);
  if (app->ThreadsAbandoned()) {
    // The controller thread or the updater thread did not stop in time: they (and the library's
    // threads) may still call into the application, its logger and sink, and the runtime's
    // process-wide state. End without destroying any of it rather than free it under them.
    std::fflush(nullptr);
    std::_Exit(exitValue);
  }
  return exitValue;
}
