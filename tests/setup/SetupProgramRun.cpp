#include "SetupProgramRun.h"

#include "FileContents.h"

namespace setuptest {

namespace fs = std::filesystem;

Environment ScratchMachineEnvironment(const fs::path& folder, const std::string& locale) {
  return {{"ZK_SYSTEM_ROOT", (folder / "sys").string()},
          {"HOME", (folder / "home").string()},
          {"XDG_DATA_HOME", (folder / "data").string()},
          {"XDG_CONFIG_HOME", (folder / "config").string()},
          {"PATH", (folder / "bin").string()},
          {"LC_ALL", ""},
          {"LC_MESSAGES", ""},
          {"LANG", locale}};
}

SetupRun RunSetup(const fs::path& package, const std::vector<std::string>& switches, const Environment& environment,
                  const fs::path& folder, std::chrono::seconds timeout,
                  const std::optional<runtime::Process::Credentials>& user) {
  runtime::Process::Options options;
  options.user = user;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(folder / "output");
  options.error = runtime::Redirect::File(folder / "errors");
  options.environment = runtime::Process::EnvironmentWith(environment);
  std::vector<std::string> arguments{package.string()};
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  runtime::Process setup;
  SetupRun result;
  if (setup.Start(arguments, options) && setup.Wait(timeout) == runtime::Process::WaitResult::Ended &&
      setup.Status().Exited()) {
    result.exitCode = setup.Status().Code();
  }
  result.output = testsupport::ReadFile(folder / "output");
  result.errors = testsupport::ReadFile(folder / "errors");
  fs::remove(folder / "output");
  fs::remove(folder / "errors");
  return result;
}

}  // namespace setuptest
