// What a whole self-update costs next to doing its parts by hand, in the same run on the same disk:
// the installed adapter registered with the URL of the newer package on a loopback server, from
// the registration request to the notification frame, against curl -o of the same package plus a
// direct /Update run of the downloaded setup. Each round gets two machines of its own below a
// temporary folder (ZK_SYSTEM_ROOT, HOME and the XDG folders) with the shipped package installed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "AdapterProgram.h"
#include "BenchReport.h"
#include "JsonFrames.h"
#include "LoopbackServer.h"
#include "MessageKinds.h"
#include "TempFolder.h"
#include "package/InstallLayout.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using Environment = std::vector<std::pair<std::string, std::string>>;

constexpr auto kSetupGuard = std::chrono::seconds(60);

// A machine of its own with the shipped package installed for its user.
class Machine {
 public:
  Machine() : folder_("zk-update-bench") {
    fs::create_directories(folder_ / "sys/etc");
    fs::create_directories(folder_ / "home");
    environment_ = {{"ZK_SYSTEM_ROOT", (folder_ / "sys").string()},
                    {"HOME", (folder_ / "home").string()},
                    {"XDG_DATA_HOME", DataHome().string()},
                    {"XDG_CONFIG_HOME", (folder_ / "home/.config").string()},
                    {"LANG", "C.UTF-8"},
                    {"LC_ALL", ""},
                    {"LC_MESSAGES", ""},
                    // Nothing answers there: no device, no session bus of this machine.
                    {"ZELCOR_DEVICESIM_SOCKET", (folder_ / "no-simulator.sock").string()},
                    {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus").string()}};
  }

  fs::path DataHome() const { return folder_ / "home/.local/share"; }
  fs::path Folder() const { return folder_.Path(); }
  const Environment& Variables() const { return environment_; }

  // Runs a program to its end in this machine; false when it could not start, hung or failed.
  bool Run(const std::vector<std::string>& arguments, bool searchPath = false) const {
    runtime::Process::Options options;
    options.input = runtime::Redirect::Null();
    options.output = runtime::Redirect::Null();
    options.environment = runtime::Process::EnvironmentWith(environment_);
    options.searchPath = searchPath;
    runtime::Process program;
    return program.Start(arguments, options) && program.Wait(kSetupGuard) == runtime::Process::WaitResult::Ended &&
           program.Status().Exited() && program.Status().Code() == 0;
  }

  // The only version folder there is.
  fs::path InstalledProgram() const {
    for (const auto& entry : fs::directory_iterator(package::layout::PerUserPackageFolder(DataHome()))) {
      return package::layout::ProgramPath(entry.path());
    }
    return {};
  }

 private:
  testsupport::TempFolder folder_;
  Environment environment_;
};

double Microseconds(Clock::time_point begin) {
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The update run of the installed adapter, from the registration to the notification; a negative
// value when it did not end in success.
double TimeUpdateRun(const Machine& machine, const std::string& url) {
  testsupport::AdapterProgram adapter;
  testsupport::AdapterProgram::Options options;
  options.program = machine.InstalledProgram();
  options.workingDirectory = options.program.parent_path();
  options.environment = machine.Variables();
  if (!adapter.Start(options)) return -1;
  Json::Value request = testsupport::Request(kGetControlDevice, 1);
  request["adapterURL"] = url;
  const auto begin = Clock::now();
  if (!adapter.Frames().Send(testsupport::Compact(request))) return -1;
  const testsupport::ReceivedFrames frames = testsupport::ReceiveUntil(
      adapter.Frames(), [](const Json::Value& frame) { return testsupport::IsOfType(frame, kNotification); },
      kSetupGuard);
  const double elapsed = Microseconds(begin);
  adapter.Frames().CloseInput();
  adapter.Process().Wait(std::chrono::duration_cast<std::chrono::milliseconds>(bench::kGuard));
  if (!frames.found || frames.frames.back()["text"].asString().find("successfully") == std::string::npos) {
    std::fprintf(stderr, "the update run failed: %s\n",
                 frames.found ? testsupport::Compact(frames.frames.back()).c_str() : frames.problem.c_str());
    return -1;
  }
  return elapsed;
}

// The same by hand: curl -o into the machine, then the setup in update mode.
double TimeByHand(const Machine& machine, const std::string& url, const std::string& name) {
  const fs::path target = machine.Folder() / name;
  const auto begin = Clock::now();
  if (!machine.Run({"curl", "--silent", "--fail", "-o", target.string(), url}, true)) return -1;
  fs::permissions(target, fs::perms::owner_exec, fs::perm_options::add);
  if (!machine.Run({target.string(), "/Update"})) return -1;
  return Microseconds(begin);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path shipped = ZK_SETUP_DIST_PACKAGE;
  const fs::path newer = ZK_SETUP_UPDATE_PACKAGE;
  std::ifstream file(newer, std::ios::binary);
  std::stringstream read;
  read << file.rdbuf();
  std::string bytes = read.str();
  if (!fs::is_regular_file(shipped) || bytes.empty()) {
    std::fprintf(stderr, "no packages at %s and %s (build them first)\n", shipped.c_str(), newer.c_str());
    return 1;
  }
  const std::string name = newer.filename().string();
  testsupport::LoopbackServer server;
  if (!server.Valid()) {
    std::fprintf(stderr, "no loopback server\n");
    return 1;
  }
  const std::size_t size = bytes.size();
  server.ServeFile("/" + name, std::move(bytes));
  const std::string url = server.Url("/" + name);

  std::vector<double> updates;
  std::vector<double> byHand;
  for (int round = 0; round < rounds; ++round) {
    const Machine updated;
    const Machine manual;
    if (!updated.Run({shipped.string(), "/Silent"}) || !manual.Run({shipped.string(), "/Silent"})) {
      std::fprintf(stderr, "installing the shipped package failed in round %d\n", round);
      return 1;
    }
    const double update = TimeUpdateRun(updated, url);
    const double hand = TimeByHand(manual, url, name);
    if (update < 0 || hand < 0) {
      std::fprintf(stderr, "%s failed in round %d\n", update < 0 ? "the update run" : "curl and /Update", round);
      return 1;
    }
    updates.push_back(update);
    byHand.push_back(hand);
  }

  std::printf("package %s: %zu bytes (%.1f MiB) from loopback\n", name.c_str(), size,
              static_cast<double>(size) / (1024.0 * 1024.0));
  bench::Report("update run (registration to notification)", updates);
  bench::Report("curl -o and setup /Update", byHand);
  std::printf("update run / curl and /Update (medians): %.2f\n", Median(updates) / Median(byHand));
  return 0;
}
