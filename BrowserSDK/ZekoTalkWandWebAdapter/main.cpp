#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "ZekoTalkWandWebAdapter/RegistrationCheck.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/LastError.h"
#include "runtime/StdHandles.h"
#include "runtime/VersionInfo.h"
#include "vexacontroldrv/DeviceListing.h"

namespace {

// The running image, whatever name it was started by.
constexpr const char* kOwnImage = "/proc/self/exe";

// Prints the version record the build stamped into this program as four numbers with dots, for
// the setup, which starts a freshly installed adapter so to see that the system can load it.
int PrintVersion() {
  const std::optional<std::array<std::uint32_t, 4>> version = runtime::FileVersionOf(kOwnImage);
  if (!version) {
    std::fprintf(stderr, "ZelcorTalkWandWebAdapter: cannot read its version record (error %u)\n",
                 static_cast<unsigned>(runtime::GetLastError()));
    return EXIT_FAILURE;
  }
  const auto& [major, minor, build, patch] = *version;
  const bool printed = std::printf("%u.%u.%u.%u\n", major, minor, build, patch) > 0;
  return printed && std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

// Prints what the control driver finds, for people setting up a machine: exit status 0 when at
// least one device can be used.
int ListDevices() {
  std::string report;
  const int usable = ListControlDevices(report);
  const bool printed = std::fputs(report.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return printed && usable > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

// Prints what the browsers would find of this adapter, for a support mail: exit status 0 when an
// installed browser is registered to start a working adapter.
int CheckRegistration() {
  std::string report;
  const int status = adapter::check::CheckRegistration(adapter::check::OwnIdentity(), report);
  const bool printed = std::fputs(report.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  return printed ? status : EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  // Only as the first argument: a browser passes the extension's origin (Chrome) or the host
  // manifest's path (Firefox) there, so a --version later on is nobody's request.
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    return PrintVersion();
  }
  if (argc > 1 && std::strcmp(argv[1], "--list-devices") == 0) {
    return ListDevices();
  }
  if (argc > 1 && std::strcmp(argv[1], "--check") == 0) {
    return CheckRegistration();
  }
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
