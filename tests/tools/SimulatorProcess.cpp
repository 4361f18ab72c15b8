/*
 * Runs the simulator program as a child process for tests and keeps its socket and captured output
 * in a temporary folder made per object. Start launches the long-lived simulator and waits until
 * the client reaches it, while Run launches short-lived commands; both go through Spawn, and
 * children inherit the socket variable set in the constructor. A positive pid_ means a child that
 * has not been reaped yet, so Terminate, WaitForExit and Kill do nothing without one. The
 * destructor stops the child before it removes the folder.
 */
#include "SimulatorProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "devicesim_protocol/Protocol.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name afterwards.
fs::path MakeFolder() {
  std::string pattern = (fs::temp_directory_path() / "devicesim-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  }
  return pattern;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

// The condition is checked before the clock, so one that already holds returns at once without
// sleeping.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + SimulatorProcess::kGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The socket variable must be set before any Spawn, which passes on environ as it is then. With
// SIGPIPE ignored, writing to a simulator that has exited fails with EPIPE in WriteInput instead
// of killing the test process.
SimulatorProcess::SimulatorProcess()
    : folder_(MakeFolder()), socketPath_((folder_ / "sim.sock").string()), client_(socketPath_) {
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
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

// Returns the child's pid, or -1 after recording a test failure. A negative input selects
// /dev/null as standard input. The output files are opened for appending, so a second Start on the
// same object adds to what the first one printed.
int SimulatorProcess::Spawn(const std::vector<std::string>& arguments, const fs::path& output, const fs::path& errors,
                            int input) const {
  std::vector<std::string> words{ZK_DEVICESIM_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers refer into words, which must not grow or change from here until the spawn.
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(failed);
    return -1;
  }
  return pid;
}

bool SimulatorProcess::Start(const std::vector<std::string>& arguments, bool withInput) {
  std::vector<std::string> all = arguments;
  int pipeEnds[2] = {-1, -1};
  if (withInput) {
    // O_CLOEXEC keeps the write end out of the child, otherwise CloseInput would never give it end
    // of file. The copy that dup2 makes as standard input does not carry the flag.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return false;
    }
    all.push_back("--stdin");
  } else {
    all.push_back("--no-stdin");
  }
  pid_ = Spawn(all, folder_ / "stdout.txt", folder_ / "stderr.txt", pipeEnds[0]);
  // The child has its own copy of the read end; with this one closed, a write after the child's
  // death reports an error.
  if (withInput) {
    ::close(pipeEnds[0]);
    input_ = pipeEnds[1];
  }
  if (pid_ < 0) {
    return false;
  }
  if (!client_.WaitForSimulator(kGuard)) {
    ADD_FAILURE() << "the simulator did not come up: " << client_.LastError() << "\n"
                  << ReadFile(folder_ / "stderr.txt");
    return false;
  }
  return true;
}

void SimulatorProcess::WriteInput(const std::string& text) {
  ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

void SimulatorProcess::CloseInput() {
  if (input_ >= 0) {
    ::close(input_);
    input_ = -1;
  }
}

// Polls with WNOHANG so that a hanging child cannot block the test beyond kGuard. A death by
// signal is reported as 128 plus its number, for example 143 for SIGTERM (15). On nullopt the
// child is still unreaped and the caller must deal with it.
std::optional<int> SimulatorProcess::Reap(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + kGuard;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

void SimulatorProcess::Kill() {
  if (!Running()) {
    return;
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
  CloseInput();
}

std::optional<int> SimulatorProcess::Terminate() {
  if (!Running()) {
    return std::nullopt;
  }
  ::kill(pid_, SIGTERM);
  return WaitForExit();
}

std::optional<int> SimulatorProcess::WaitForExit() {
  if (!Running()) {
    return std::nullopt;
  }
  const auto status = Reap(pid_);
  // After a timeout pid_ stays set, so the destructor can still fall back to Kill.
  if (status) {
    pid_ = -1;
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
  const int pid = Spawn(arguments, output, errors, -1);
  if (pid < 0) {
    return result;
  }
  const auto status = Reap(pid);
  // SIGKILL cannot be caught, so the blocking waitpid ends. The status then stays -1, and the
  // output written so far is still returned.
  if (!status) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ADD_FAILURE() << "the command did not end";
  }
  result.status = status.value_or(-1);
  result.output = ReadFile(output);
  result.errors = ReadFile(errors);
  return result;
}
