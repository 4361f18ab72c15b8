#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SetupProgramPackage.h"
#include "TempFolder.h"
#include "runtime/Process.h"

namespace setuptest {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The machine-wide root and the user's home, data, configuration and PATH folders below folder
// (sys, home, data, config, bin), and only LANG telling the locale.
Environment ScratchMachineEnvironment(const std::filesystem::path& folder, const std::string& locale);

struct SetupRun {
  int exitCode = -1;   // -1 when it did not start, did not end in time or was killed
  std::string output;  // standard output
  std::string errors;  // standard error: the trace
};

// Runs a package of the setup without a terminal: standard input /dev/null, standard output and
// error into files in folder, which are read and removed once it ended or the time ran out.
SetupRun RunSetup(const std::filesystem::path& package, const std::vector<std::string>& switches,
                  const Environment& environment, const std::filesystem::path& folder, std::chrono::seconds timeout,
                  const std::optional<runtime::Process::Credentials>& user = std::nullopt);

// A test that runs the built setup, made into a package of version 1.2.3.4, in a scratch machine
// below folder_ with the folders ScratchMachineEnvironment points at made; skipped when the build
// cannot sign a package its setup trusts.
class SetupProgramFixture : public testing::Test {
 protected:
  explicit SetupProgramFixture(const std::string& prefix) : folder_(prefix), package_(folder_.Path(), {1, 2, 3, 4}) {}
  void SetUp() override {
    ASSERT_TRUE(folder_.Valid());
    if (!SetupProgramPackage::CanSign()) GTEST_SKIP() << "the build has no key its setup trusts to sign with";
    ASSERT_TRUE(package_.Valid());
    for (const char* name : {"sys", "home", "data", "config", "bin"})
      std::filesystem::create_directories(folder_ / name);
  }

  testsupport::TempFolder folder_;
  SetupProgramPackage package_;
};

}  // namespace setuptest
