#include "ToolRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "runtime/Process.h"
#include "runtime/VersionInfo.h"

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

std::optional<Version> VersionOf(const std::filesystem::path& file) {
  const std::uint32_t size = runtime::GetFileVersionInfoSize(file.string());
  std::vector<std::uint32_t> block((size + 3) / 4);
  const void* info = nullptr;
  std::uint32_t length = 0;
  if (size == 0 || !runtime::GetFileVersionInfo(file.string(), size, block.data()) ||
      !runtime::VerQueryValue(block.data(), "\\", &info, &length)) {
    return std::nullopt;
  }
  const auto* fixed = static_cast<const runtime::VS_FIXEDFILEINFO*>(info);
  return Version{fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                 fixed->dwFileVersionLS & 0xFFFF};
}

}  // namespace packagertest
