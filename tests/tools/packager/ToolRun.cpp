#include "ToolRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "runtime/Process.h"

namespace packagertest {

ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& folder) {
  const std::filesystem::path out = folder / "tool.out";
  const std::filesystem::path err = folder / "tool.err";
  runtime::Process::Options options;
  options.input = runtime::Redirect::Null();
  options.output = runtime::Redirect::File(out);
  options.error = runtime::Redirect::File(err);
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  runtime::Process process;
  ToolRun run;
  if (!process.Start(words, options)) {
    ADD_FAILURE() << "cannot start " << program;
    return run;
  }
  if (process.Wait(std::chrono::seconds(60)) != runtime::Process::WaitResult::Ended || !process.Status().Exited()) {
    ADD_FAILURE() << program << " did not end by itself";
    return run;
  }
  run.exitCode = process.Status().Code();
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

ToolRun RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& folder) {
  return RunProgram(ZK_PACKAGER_PROGRAM, arguments, folder);
}

}  // namespace packagertest
