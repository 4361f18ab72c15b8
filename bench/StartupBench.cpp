// How soon a native messaging host answers the browser's first request after the browser started
// it: from before the fork to the last byte of the registration reply frame, for the installed
// adapter (the built package installed silently into a machine of its own, run from its version
// folder with no device), a minimal C++ host with jsoncpp and a C host that echoes a fixed frame.
// Each host is started as the browser starts it: pipes on its standard input and output, the
// extension's origin as its one argument. The hosts take turns in every round, so that a change of
// the machine's load falls on all three alike. Also: how many shared libraries the adapter has
// mapped once it has replied.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchReport.h"
#include "FrameChannel.h"
#include "JsonFrames.h"
#include "MessageKinds.h"
#include "TempFolder.h"
#include "package/InstallLayout.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using testsupport::FrameChannel;

constexpr const char* kOrigin = "chrome-extension://" ZK_EXTENSION_ID_PRODUCTION "/";
constexpr std::uint32_t kSender = 1;
constexpr auto kSetupGuard = std::chrono::seconds(60);

// A program, the folder it runs in and its whole environment.
struct HostProgram {
  fs::path program;
  fs::path workingDirectory;
  std::vector<std::string> environment;
};

// A host as the browser starts one. Only the caller's pipe ends stay open here, so the end of the
// host's output is seen when the host is gone.
class StartedHost {
 public:
  bool Start(const HostProgram& host) {
    runtime::AnonymousPipe input;
    runtime::AnonymousPipe output;
    if (!input.Create() || !output.Create()) {
      return false;
    }
    runtime::Process::Options options;
    options.input = runtime::Redirect::Descriptor(input.ReadEnd());
    options.output = runtime::Redirect::Descriptor(output.WriteEnd());
    options.environment = host.environment;
    options.workingDirectory = host.workingDirectory;
    if (!process_.Start({host.program.string(), kOrigin}, options)) {
      return false;
    }
    frames_ = FrameChannel(input.TakeWriteEnd(), output.TakeReadEnd());
    return true;
  }

  FrameChannel& Frames() noexcept { return frames_; }
  runtime::Process& Process() noexcept { return process_; }

 private:
  runtime::Process process_;
  FrameChannel frames_;
};

struct Sample {
  double microseconds = 0;
  std::size_t replyBytes = 0;
  std::set<std::string> libraries;  // only when asked for
};

// The distinct shared library files mapped into the process (by file name).
std::set<std::string> MappedLibraries(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libraries;
  std::string line;
  while (std::getline(maps, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) {
      continue;
    }
    const std::string name = fs::path(line.substr(slash)).filename().string();
    const std::size_t so = name.find(".so");
    if (so != std::string::npos && (so + 3 == name.size() || name[so + 3] == '.')) {
      libraries.insert(name);
    }
  }
  return libraries;
}

// One start of the host up to its reply, then the end of its input and its exit outside the timed
// part; nothing when it failed (the reason is on standard error).
std::optional<Sample> StartToReply(const HostProgram& host, bool countLibraries) {
  const std::string request = testsupport::Compact(testsupport::Request(kGetControlDevice, kSender));
  StartedHost started;
  const auto begin = Clock::now();
  if (!started.Start(host) || !started.Frames().Send(request)) {
    std::fprintf(stderr, "cannot start %s or send it the request\n", host.program.c_str());
    return std::nullopt;
  }
  Sample sample;
  const auto deadline = begin + bench::kGuard;
  for (;;) {
    std::string body;
    if (started.Frames().Receive(body, deadline) != FrameChannel::Read::Frame) {
      std::fprintf(stderr, "no registration reply from %s\n", host.program.c_str());
      return std::nullopt;
    }
    sample.microseconds = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    const std::optional<Json::Value> frame = testsupport::ParseFrame(body);
    if (frame && testsupport::IsOfType(*frame, kGetControlDevice + 1)) {
      sample.replyBytes = body.size();
      break;
    }
  }
  if (countLibraries) {
    sample.libraries = MappedLibraries(started.Process().Pid());
  }

  started.Frames().CloseInput();
  std::string rest;
  while (started.Frames().Receive(rest, deadline) == FrameChannel::Read::Frame) {
  }
  if (started.Process().Wait(std::chrono::duration_cast<std::chrono::milliseconds>(bench::kGuard)) !=
          runtime::Process::WaitResult::Ended ||
      !started.Process().Status().Exited() || started.Process().Status().Code() != 0) {
    std::fprintf(stderr, "%s did not end cleanly at the end of its input\n", host.program.c_str());
    return std::nullopt;
  }
  return sample;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A machine of its own with the package installed for its user, as the setup leaves it.
class Machine {
 public:
  Machine() : folder_("zk-startup-bench") {
    fs::create_directories(folder_ / "sys/etc");
    fs::create_directories(folder_ / "home");
    environment_ = runtime::Process::EnvironmentWith(
        {{"ZK_SYSTEM_ROOT", (folder_ / "sys").string()},
         {"HOME", (folder_ / "home").string()},
         {"XDG_DATA_HOME", DataHome().string()},
         {"XDG_CONFIG_HOME", (folder_ / "home/.config").string()},
         // Nothing answers there: no device, no system bus of this machine.
         {"ZELCOR_DEVICESIM_SOCKET", (folder_ / "no-simulator.sock").string()},
         {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder_ / "no-system-bus").string()}});
  }

  bool Install(const fs::path& package) const {
    runtime::Process::Options options;
    options.input = runtime::Redirect::Null();
    options.output = runtime::Redirect::Null();
    options.environment = environment_;
    runtime::Process setup;
    return setup.Start({package.string(), "/Silent"}, options) &&
           setup.Wait(kSetupGuard) == runtime::Process::WaitResult::Ended && setup.Status().Exited() &&
           setup.Status().Code() == 0;
  }

  // The installed adapter, run in its version folder (the only one there is), as the browser runs it.
  std::optional<HostProgram> Adapter() const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(package::layout::PerUserPackageFolder(DataHome()), error)) {
      return HostProgram{package::layout::ProgramPath(entry.path()), entry.path(), environment_};
    }
    return std::nullopt;
  }

  const std::vector<std::string>& Environment() const noexcept { return environment_; }

 private:
  fs::path DataHome() const { return folder_ / "home/.local/share"; }

  testsupport::TempFolder folder_;
  std::vector<std::string> environment_;
};

struct Series {
  Series(const char* what_, HostProgram host_, bool countLibraries_)
      : what(what_), host(std::move(host_)), countLibraries(countLibraries_) {}

  const char* what;
  HostProgram host;
  bool countLibraries;
  std::vector<double> microseconds;
  std::size_t replyBytes = 0;
  std::set<std::string> libraries;
  std::size_t fewestLibraries = 0;
  std::size_t mostLibraries = 0;
};

void Add(Series& series, Sample sample) {
  series.microseconds.push_back(sample.microseconds);
  series.replyBytes = sample.replyBytes;
  if (series.countLibraries) {
    const std::size_t count = sample.libraries.size();
    series.fewestLibraries = series.microseconds.size() == 1 ? count : std::min(series.fewestLibraries, count);
    series.mostLibraries = std::max(series.mostLibraries, count);
    series.libraries = std::move(sample.libraries);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A host that ends early must fail the round, not this process.
  std::signal(SIGPIPE, SIG_IGN);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const fs::path package = argc > 2 ? fs::path(argv[2]) : fs::path(ZK_SETUP_DIST_PACKAGE);
  if (!fs::is_regular_file(package)) {
    std::fprintf(stderr, "no package at %s (build it first)\n", package.c_str());
    return 1;
  }
  const Machine machine;
  std::optional<HostProgram> adapter;
  if (!machine.Install(package) || !(adapter = machine.Adapter())) {
    std::fprintf(stderr, "the silent install of %s failed\n", package.c_str());
    return 1;
  }

  Series adapterStarts("installed adapter: start to registration reply", *adapter, true);
  Series jsoncppStarts(
      "jsoncpp host: start to reply",
      HostProgram{ZK_JSONCPP_REFERENCE_HOST, fs::path(ZK_JSONCPP_REFERENCE_HOST).parent_path(), machine.Environment()},
      false);
  Series echoStarts("C echo host: start to reply",
                    HostProgram{ZK_ECHO_HOST, fs::path(ZK_ECHO_HOST).parent_path(), machine.Environment()}, false);
  const std::array<Series*, 3> series{&adapterStarts, &jsoncppStarts, &echoStarts};

  // One untimed start of each first: the files are then in the page cache for every timed round.
  for (const Series* one : series) {
    if (!StartToReply(one->host, false)) {
      return 1;
    }
  }
  for (int round = 0; round < rounds; ++round) {
    for (Series* one : series) {
      std::optional<Sample> sample = StartToReply(one->host, one->countLibraries);
      if (!sample) {
        std::fprintf(stderr, "round %d failed\n", round);
        return 1;
      }
      Add(*one, std::move(*sample));
    }
  }

  const double adapterMedian = Median(adapterStarts.microseconds);
  std::printf("package %s, origin %s\n", package.filename().c_str(), kOrigin);
  for (Series* one : series) {
    bench::Report(one->what, one->microseconds);
  }
  std::printf("adapter / jsoncpp host (medians): %.2f\n", adapterMedian / Median(jsoncppStarts.microseconds));
  std::printf("adapter / echo host (medians): %.2f\n", adapterMedian / Median(echoStarts.microseconds));
  std::printf("reply frame bodies: adapter %zu bytes, jsoncpp host %zu bytes, echo host %zu bytes\n",
              adapterStarts.replyBytes, jsoncppStarts.replyBytes, echoStarts.replyBytes);
  std::ostringstream names;
  for (const std::string& name : adapterStarts.libraries) {
    names << ' ' << name;
  }
  std::printf("shared libraries mapped by the adapter after its reply: %zu (fewest %zu, most %zu over %d rounds)\n",
              adapterStarts.libraries.size(), adapterStarts.fewestLibraries, adapterStarts.mostLibraries, rounds);
  std::printf("  last round:%s\n", names.str().c_str());
  return 0;
}
