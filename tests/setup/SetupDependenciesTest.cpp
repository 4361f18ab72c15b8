// A user starts the setup on a desktop that may have nothing installed but the system itself: the
// program may need no shared library beyond the C and C++ runtimes (and the dynamic loader).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TempFolder.h"
#include "runtime/Process.h"

namespace {

// The C and C++ runtimes and the dynamic loader, which every system has.
constexpr std::array<std::string_view, 5> kSystemRuntimes = {"libc.so.6", "libm.so.6", "libstdc++.so.6",
                                                             "libgcc_s.so.1", "ld-linux-x86-64.so.2"};

#ifdef ZK_SANITIZED_BUILD
bool IsSanitizerRuntime(const std::string& library) {
  return library.starts_with("libasan.so.") || library.starts_with("libubsan.so.") ||
         library.starts_with("libtsan.so.");
}
#endif

// The NEEDED entries of the dynamic section of an ELF file, as readelf lists them.
std::set<std::string> NeededLibraries(const std::filesystem::path& file) {
  const testsupport::TempFolder folder("zk-setup-needed");
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(folder / "dynamic");
  options.error = runtime::Redirect::File(folder / "errors");
  options.environment = runtime::Process::EnvironmentWith({{"LC_ALL", "C"}});
  runtime::Process readelf;
  EXPECT_TRUE(readelf.Start({ZK_READELF, "--dynamic", "--wide", file.string()}, options));
  EXPECT_EQ(readelf.Wait(std::chrono::seconds(60)), runtime::Process::WaitResult::Ended);
  EXPECT_EQ(readelf.Status().ShellCode(), 0) << std::ifstream(folder / "errors").rdbuf();

  std::set<std::string> needed;
  std::ifstream listing(folder / "dynamic");
  std::string line;
  while (std::getline(listing, line)) {
    const std::size_t open = line.find('[');
    if (line.find("(NEEDED)") == std::string::npos || open == std::string::npos) continue;
    needed.insert(line.substr(open + 1, line.find(']', open) - open - 1));
  }
  return needed;
}

TEST(SetupDependencies, TheSetupNeedsOnlyTheCAndCxxRuntimes) {
  std::vector<std::filesystem::path> programs{ZK_SETUP_PROGRAM};
  // The setup as users get it: the same program with its payload behind it.
  if (std::filesystem::is_regular_file(ZK_SETUP_DIST_PACKAGE)) programs.emplace_back(ZK_SETUP_DIST_PACKAGE);
  for (const std::filesystem::path& program : programs) {
    const std::set<std::string> needed = NeededLibraries(program);
    // A listing that was not understood would pass whatever the program needs.
    EXPECT_TRUE(needed.contains("libc.so.6")) << program;
    for (const std::string& library : needed) {
#ifdef ZK_SANITIZED_BUILD
      if (IsSanitizerRuntime(library)) continue;
#endif
      EXPECT_NE(std::find(kSystemRuntimes.begin(), kSystemRuntimes.end(), library), kSystemRuntimes.end())
          << program.filename() << " needs " << library;
    }
  }
}

}  // namespace
