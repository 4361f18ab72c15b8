#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "FrameChannel.h"
#include "runtime/Process.h"

namespace testsupport {

// Copies a program of this build tree and every library of the build into folder, so that it runs
// from there (the copy's path): a user other than the tree's owner may not reach the tree.
std::filesystem::path CopyBuiltProgramTo(const std::filesystem::path& program, const std::filesystem::path& folder);

// The adapter program started the way the browser starts it: pipes on its standard input and
// output, nothing else shared with the caller.
class AdapterProgram {
 public:
  struct Options {
    // Empty: the program of this build tree.
    std::filesystem::path program;
    // Set in its environment, over what this process has.
    std::vector<std::pair<std::string, std::string>> environment;
    // Standard input open, but only for writing, so that reading it fails.
    bool unreadableStandardInput = false;
    // Empty: standard error is this process's.
    std::filesystem::path standardError;
    // Empty: this process's; the browser starts an installed adapter in its own folder.
    std::filesystem::path workingDirectory;
  };

  // The program of this build tree, and a folder with a copy of it and every library it loads,
  // ready to run (the path of the copy).
  static std::filesystem::path BuiltProgram();
  static std::filesystem::path CopyProgramTo(const std::filesystem::path& folder);

  // False with the last error when pipes or the process cannot be made.
  bool Start(const Options& options);

  FrameChannel& Frames() noexcept { return frames_; }
  runtime::Process& Process() noexcept { return process_; }
  pid_t Pid() const noexcept { return process_.Pid(); }

 private:
  runtime::Process process_;
  FrameChannel frames_;
};

}  // namespace testsupport
