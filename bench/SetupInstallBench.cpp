// What a silent per-user install of the package costs next to copying the same files with cp -r, in
// the same run on the same disk, and how big the package is. Each round gets a machine of its own
// below a temporary folder (ZK_SYSTEM_ROOT, HOME and the XDG folders), so nothing real is touched.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "TempFolder.h"
#include "package/InstallLayout.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;

// Runs the program to its end; false when it could not start, hung or failed.
bool Run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, bool searchPath) {
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::Null();
  options.environment = environment;
  options.searchPath = searchPath;
  runtime::Process program;
  return program.Start(arguments, options) &&
         program.Wait(std::chrono::duration_cast<std::chrono::milliseconds>(bench::kGuard) * 6) ==
             runtime::Process::WaitResult::Ended &&
         program.Status().Exited() && program.Status().Code() == 0;
}

double Microseconds(Clock::time_point begin) {
  return std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  const fs::path package = argc > 2 ? fs::path(argv[2]) : fs::path(ZK_SETUP_DIST_PACKAGE);
  std::error_code error;
  const auto size = fs::file_size(package, error);
  if (error) {
    std::fprintf(stderr, "no package at %s (build it first)\n", package.c_str());
    return 1;
  }

  std::vector<double> installs;
  std::vector<double> copies;
  for (int round = 0; round < rounds; ++round) {
    testsupport::TempFolder machine("zk-setup-bench");
    const fs::path data = machine / "data";
    const std::vector<std::string> environment =
        runtime::Process::EnvironmentWith({{"ZK_SYSTEM_ROOT", (machine / "sys").string()},
                                           {"HOME", (machine / "home").string()},
                                           {"XDG_DATA_HOME", data.string()},
                                           {"XDG_CONFIG_HOME", (machine / "config").string()}});
    fs::create_directories(machine / "sys/etc");
    fs::create_directories(machine / "home");

    auto begin = Clock::now();
    if (!Run({package.string(), "/Silent"}, environment, false)) {
      std::fprintf(stderr, "the silent install failed in round %d\n", round);
      return 1;
    }
    installs.push_back(Microseconds(begin));

    // The same files, the extracted payload as the install left it, copied with cp -r into a fresh
    // folder.
    fs::path versionFolder;
    for (const auto& entry : fs::directory_iterator(package::layout::PerUserPackageFolder(data))) {
      versionFolder = entry.path();
    }
    const std::vector<std::string> arguments{"cp", "-r", versionFolder.string(), (machine / "copy").string()};
    begin = Clock::now();
    if (!Run(arguments, environment, true)) {
      std::fprintf(stderr, "cp failed in round %d\n", round);
      return 1;
    }
    copies.push_back(Microseconds(begin));
  }

  std::printf("package %s: %ju bytes (%.1f MiB)\n", package.filename().c_str(), static_cast<std::uintmax_t>(size),
              static_cast<double>(size) / (1024.0 * 1024.0));
  const double ratio = Median(installs) / Median(copies);
  bench::Report("silent per-user install (setup /Silent)", installs);
  bench::Report("copying the same files (cp -r)", copies);
  std::printf("install / cp -r (medians): %.2f\n", ratio);
  return 0;
}
