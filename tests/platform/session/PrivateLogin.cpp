#include "PrivateLogin.h"

#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "runtime/AnonymousPipe.h"

namespace sessiontest {

Child::~Child() {
  // Asked to end first, so that the daemon removes its socket; the Process reaps it.
  if (process_.Started() && process_.Kill(SIGTERM)) {
    process_.Wait();
  }
}

// The pipe is local to this call, so its read end moves into output_ for ReadLine to use later.
bool Child::Spawn(const std::vector<std::string>& arguments) {
  runtime::AnonymousPipe pipe;
  if (!pipe.Create()) {
    return false;
  }
  runtime::Process::Options options;
  options.output = runtime::Redirect::Descriptor(pipe.WriteEnd());
  options.searchPath = true;
  if (!process_.Start(arguments, options)) {
    return false;
  }
  output_ = pipe.TakeReadEnd();
  return true;
}

// Reads one byte at a time, so nothing after the newline is taken from the pipe and lost to the
// next call. The time limit applies to each byte, not to the whole line. Text collected before a
// time-out or the end of output is returned as it is.
std::string Child::ReadLine() {
  std::string line;
  char c = 0;
  while (true) {
    pollfd fd{output_.Get(), POLLIN, 0};
    if (poll(&fd, 1, kWaitMs) <= 0 || read(output_.Get(), &c, 1) != 1 || c == '\n') {
      return line;
    }
    line += c;
  }
}

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus() {
  logind_.reset();
  daemon_.reset();
}

bool PrivateBus::StartDaemon() {
  if (!folder_.Valid()) {
    return false;
  }
  const std::string config = (folder_ / "bus.conf").string();
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon reads it. The open policy lets an ordinary user own org.freedesktop.login1.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <listen>unix:path="
                        << (folder_ / "bus").string()
                        << "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  daemon_ = std::make_unique<Child>();
  // --nofork keeps the daemon as the direct child, the process that Child later signals.
  if (!daemon_->Spawn({"dbus-daemon", "--print-address", "--nofork", "--config-file=" + config})) {
    return false;
  }
  address_ = daemon_->ReadLine();
  return !address_.empty() && setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1) == 0;
}

bool PrivateBus::StartLogind(const std::string& sessionId, bool remote, bool refusePid) {
  std::vector<std::string> arguments{ZK_FAKE_LOGIND, sessionId, remote ? "1" : "0"};
  if (refusePid) {
    arguments.emplace_back("--refuse-pid");
  }
  logind_ = std::make_unique<Child>();
  return logind_->Spawn(arguments) && logind_->ReadLine() == "ready";
}

bool PrivateBus::StartSilentLogind() {
  logind_ = std::make_unique<Child>();
  return logind_->Spawn({ZK_FAKE_LOGIND, "1", "0", "--silent"}) && logind_->ReadLine() == "ready";
}

std::string PrivateBus::MissingSocketAddress() const {
  return "unix:path=" + (folder_ / "no-bus-here").string();
}

// Needs StartDaemon to have set the bus address. If opening fails, bus_ stays null and Call
// returns false.
Control::Control() {
  opened_ = sd_bus_open_system(&bus_) >= 0;
}

Control::~Control() {
  sd_bus_flush_close_unref(bus_);
}

bool Control::Call(const char* member, const char* signature, const std::string& text, bool flag) {
  if (!opened_) {
    return false;
  }
  // All zero is SD_BUS_ERROR_NULL, whose compound literal pedantic C++ refuses.
  sd_bus_error error{};
  int result = 0;
  const std::string types = signature;
  auto call = [&](auto... arguments) {
    return sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/zelcor/test", "org.zelcor.test.LoginControl",
                              member, &error, nullptr, signature, arguments...);
  };
  if (types.empty()) {
    result = call();
  } else if (types == "b") {
    result = call(static_cast<int>(flag));
  } else if (types == "s") {
    result = call(text.c_str());
  } else {
    result = call(text.c_str(), static_cast<int>(flag));
  }
  // A failed call fills error with strings that have to be released.
  sd_bus_error_free(&error);
  return result >= 0;
}

}  // namespace sessiontest
