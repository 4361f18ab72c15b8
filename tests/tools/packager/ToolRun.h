#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FileContents.h"

namespace packagertest {

struct ToolRun {
  int exitCode = -1;  // -1: did not start or did not end in time
  std::string out;
  std::string err;
};

// Runs program with arguments, its output and errors caught in files of folder.
ToolRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& folder);
// zk-package with arguments.
ToolRun RunTool(const std::vector<std::string>& arguments, const std::filesystem::path& folder);

using testsupport::ReadFile;

using Version = std::array<std::uint32_t, 4>;

}  // namespace packagertest
