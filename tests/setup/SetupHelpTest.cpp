// The setup asked for its help or its version instead of a run: it prints and ends with 0, and
// neither installs nor writes anything; the help needs not even a package that checks out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "FileContents.h"
#include "SetupProgramPackage.h"
#include "SetupProgramRun.h"
#include "TempFolder.h"
#include "ZelcorTalkWandWebAdapterSetup/CZekoCommandLineInfo.h"
#include "appframework/WinApp.h"
#include "package/PackageSignature.h"
#include "package/Payload.h"
#include "runtime/Process.h"

namespace {

namespace fs = std::filesystem;
using Request = setup::CZekoCommandLineInfo::Request;

struct RequestCase {
  std::vector<std::string> arguments;
  Request expected;
  std::int32_t silent;  // the switches beside it still count as switches
};
void PrintTo(const RequestCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.arguments);
}

class RequestTable : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestTable, TheCommandLineAsksForHelpForTheVersionOrForARun) {
  setup::SetupFlags flags;
  appframework::CWinApp app;
  app.SetCommandLine(GetParam().arguments);
  setup::CZekoCommandLineInfo info(flags);
  app.ParseCommandLine(info);
  EXPECT_EQ(info.GetRequest(), GetParam().expected);
  EXPECT_EQ(flags.silent, GetParam().silent);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, RequestTable,
    testing::Values(RequestCase{{}, Request::Run, 0}, RequestCase{{"--help"}, Request::Help, 0},
                    RequestCase{{"-h"}, Request::Help, 0}, RequestCase{{"/?"}, Request::Help, 0},
                    RequestCase{{"--version"}, Request::Version, 0},
                    RequestCase{{"/Silent", "--version", "--help"}, Request::Help, 1},
                    RequestCase{{"--version", "/Silent"}, Request::Version, 1}, RequestCase{{"help"}, Request::Run, 0},
                    RequestCase{{"-help"}, Request::Run, 0}, RequestCase{{"--Help"}, Request::Run, 0},
                    RequestCase{{"--help=1"}, Request::Run, 0}, RequestCase{{"-H"}, Request::Run, 0},
                    RequestCase{{"?"}, Request::Run, 0}, RequestCase{{"version"}, Request::Run, 0},
                    RequestCase{{"-version"}, Request::Run, 0}, RequestCase{{"--versions"}, Request::Run, 0},
                    RequestCase{{"---help"}, Request::Run, 0}));

class SetupHelp : public setuptest::SetupProgramFixture {
 protected:
  SetupHelp() : SetupProgramFixture("zk-setup-help") {}
  using Result = setuptest::SetupRun;
  Result Run(const fs::path& package, const std::vector<std::string>& switches) const {
    return setuptest::RunSetup(package, switches, setuptest::ScratchMachineEnvironment(folder_.Path(), "de_DE.UTF-8"),
                               folder_.Path(), std::chrono::seconds(30));
  }
  // Every entry below the machine and the user's folders.
  std::vector<std::string> Written() const {
    std::vector<std::string> written;
    for (const char* name : {"sys", "home", "data", "config"}) {
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_ / name)) {
        written.push_back(entry.path().string());
      }
    }
    return written;
  }
  // A copy of the package with its last payload byte changed after signing.
  fs::path Damaged() const {
    const fs::path copy = folder_ / "damaged.run";
    fs::copy_file(package_.File(), copy, fs::copy_options::overwrite_existing);
    std::fstream bytes(copy, std::ios::in | std::ios::out | std::ios::binary);
    const auto at =
        static_cast<std::streamoff>(fs::file_size(copy) - package::kTrailerSize - package::kPayloadFooterSize - 1);
    bytes.seekg(at);
    const char was = static_cast<char>(bytes.get());
    bytes.seekp(at);
    bytes.put(static_cast<char>(was ^ 0x20));
    return copy;
  }
};

// Whether a line of the help names the switch in its first column: indented, the names separated
// by ", ", then at least two blanks before what it does.
bool HasLineFor(const std::string& help, const std::string& switchName) {
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  ", 0) != 0) continue;
    const std::size_t gap = line.find("  ", 2);
    if (gap == std::string::npos || line.find_first_not_of(' ', gap) == std::string::npos) continue;
    const std::string names = line.substr(2, gap - 2) + ", ";
    if (names.find(switchName + ", ") == 0 || names.find(", " + switchName + ", ") != std::string::npos) return true;
  }
  return false;
}

TEST_F(SetupHelp, PrintsOneLinePerSwitchInEnglishAndWritesNothing) {
  const Result help = Run(package_.File(), {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.errors, "");
  EXPECT_EQ(help.output.rfind("Usage: ", 0), 0U) << help.output;
  for (const char* switchName : {"/CentralDeployment", "/Uninstall", "/Silent", "/Update", "/InstallAlphaExtension",
                                 "--help", "-h", "/?", "--version"}) {
    EXPECT_TRUE(HasLineFor(help.output, switchName)) << switchName << " in\n" << help.output;
  }

  // The same from every spelling, beside other switches too, and from a package that does not
  // check out: the help uses nothing of it.
  const std::map<std::string, Result> others = {
      {"-h", Run(package_.File(), {"-h"})},
      {"/?", Run(package_.File(), {"/?"})},
      {"/Silent /Uninstall -h", Run(package_.File(), {"/Silent", "/Uninstall", "-h"})},
      {"damaged --help", Run(Damaged(), {"--help"})},
  };
  for (const auto& [what, result] : others) {
    EXPECT_EQ(result.exitCode, 0) << what;
    EXPECT_EQ(result.output, help.output) << what;
    EXPECT_EQ(result.errors, "") << what;
  }
  EXPECT_EQ(Written(), std::vector<std::string>{});
}

TEST_F(SetupHelp, VersionPrintsTheSignedPackageVersionAndWritesNothing) {
  const setuptest::SetupProgramPackage other(folder_ / "other", {2, 0, 17, 305});
  ASSERT_TRUE(other.Valid());
  const std::map<std::string, std::pair<fs::path, std::string>> cases = {
      {"1.2.3.4", {package_.File(), "1.2.3.4\n"}},
      {"2.0.17.305", {other.File(), "2.0.17.305\n"}},
  };
  for (const auto& [what, expected] : cases) {
    const Result version = Run(expected.first, {"--version"});
    EXPECT_EQ(version.exitCode, 0) << what;
    EXPECT_EQ(version.output, expected.second) << what;
    EXPECT_EQ(version.errors, "") << what;
  }

  // A package changed after signing has no version to tell: it says so in the user's language.
  const Result damaged = Run(Damaged(), {"--version"});
  EXPECT_EQ(damaged.exitCode, 1);
  EXPECT_EQ(damaged.output, "");
  EXPECT_NE(damaged.errors.find("ZelcorTalkWandWebAdapterSetup: the setup file failed its signature check: "),
            std::string::npos)
      << damaged.errors;
  EXPECT_NE(damaged.errors.find("Die Setup-Datei ist besch\xC3\xA4"
                                "digt. Bitte laden Sie sie erneut herunter.\n"),
            std::string::npos)
      << damaged.errors;
  EXPECT_EQ(Written(), std::vector<std::string>{});
}

}  // namespace
