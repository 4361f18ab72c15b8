#include "SimulatorProcess.h"
#include "FileContents.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "devicesim_protocol/Protocol.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/LastError.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadFile;

std::optional<int> WaitGuarded(runtime::Process& process) {
  if (process.Wait(SimulatorProcess::kGuard) != runtime::Process::WaitResult::Ended) {
    return std::nullopt;
  }
  return process.Status().ShellCode();
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::string& folderPrefix)
    : folder_(folderPrefix), socketPath_((folder_ / "sim.sock").string()), client_(socketPath_) {
  ::setenv(devicesim::kSocketEnvironmentVariable, socketPath_.c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);
}

SimulatorProcess::~SimulatorProcess() {
  if (Running()) {
    Terminate();
  }
  if (Running()) {
    Kill();
  }
}

bool SimulatorProcess::Spawn(runtime::Process& process, const std::vector<std::string>& arguments,
                             const fs::path& output, const fs::path& errors, int input) const {
  std::vector<std::string> words{ZK_DEVICESIM_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  runtime::Process::Options options;
  options.input = input >= 0 ? runtime::Redirect::Descriptor(input) : runtime::Redirect::Null();
  options.output = runtime::Redirect::File(output, true);
  options.error = runtime::Redirect::File(errors, true);
  if (!process.Start(words, options)) {
    std::fprintf(stderr, "cannot start %s: %s\n", words.front().c_str(),
                 std::strerror(static_cast<int>(runtime::GetLastError())));
    return false;
  }
  return true;
}

bool SimulatorProcess::Start(const std::vector<std::string>& arguments, bool withInput) {
  std::vector<std::string> all = arguments;
  runtime::AnonymousPipe pipe;
  if (withInput && !pipe.Create()) {
    std::fprintf(stderr, "pipe: %s\n", std::strerror(static_cast<int>(runtime::GetLastError())));
    return false;
  }
  all.push_back(withInput ? "--stdin" : "--no-stdin");
  ended_ = false;
  if (!Spawn(process_, all, folder_ / "stdout.txt", folder_ / "stderr.txt", withInput ? pipe.ReadEnd() : -1)) {
    return false;
  }
  if (withInput) {
    input_ = pipe.TakeWriteEnd();
  }
  if (!client_.WaitForSimulator(kGuard)) {
    std::fprintf(stderr, "the simulator did not come up: %s\n%s", client_.LastError().c_str(),
                 ReadFile(folder_ / "stderr.txt").c_str());
    return false;
  }
  return true;
}

bool SimulatorProcess::WriteInput(const std::string& text) {
  return runtime::WriteFully(input_.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void SimulatorProcess::CloseInput() {
  input_.Close();
}

void SimulatorProcess::Kill() {
  if (!Running()) {
    return;
  }
  process_.KillAndWait();
  ended_ = true;
  paused_ = false;
  CloseInput();
}

bool SimulatorProcess::Pause() {
  paused_ = Running() && process_.Kill(SIGSTOP);
  return paused_;
}

bool SimulatorProcess::Resume() {
  if (!paused_) {
    return false;
  }
  paused_ = !process_.Kill(SIGCONT);
  return !paused_;
}

std::optional<int> SimulatorProcess::Terminate() {
  if (!Running()) {
    return std::nullopt;
  }
  // A stopped process takes SIGTERM only once it runs again.
  Resume();
  process_.Kill(SIGTERM);
  return WaitForExit();
}

std::optional<int> SimulatorProcess::WaitForExit() {
  if (!Running()) {
    return std::nullopt;
  }
  const auto status = WaitGuarded(process_);
  if (status) {
    ended_ = true;
    CloseInput();
  }
  return status;
}

std::string SimulatorProcess::Output() const {
  return ReadFile(folder_ / "stdout.txt");
}

SimulatorProcess::CommandResult SimulatorProcess::Run(const std::vector<std::string>& arguments) const {
  // Each run gets files of its own, so the outputs of runs never mix.
  const int run = runs_++;
  const fs::path output = folder_ / ("run" + std::to_string(run) + ".out");
  const fs::path errors = folder_ / ("run" + std::to_string(run) + ".err");
  CommandResult result;
  runtime::Process process;
  if (!Spawn(process, arguments, output, errors, -1)) {
    return result;
  }
  const auto status = WaitGuarded(process);
  if (!status) {
    std::fprintf(stderr, "the command did not end\n");
  }
  result.status = status.value_or(-1);
  result.output = ReadFile(output);
  result.errors = ReadFile(errors);
  return result;
}
