#include "BenchProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace fs = std::filesystem;

Adapter StartAdapter() {
  int toChild[2];
  int fromChild[2];
  // Close-on-exec: an adapter started later must not hold this one's pipe ends open.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  Adapter adapter;
  adapter.pid = fork();
  if (adapter.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    const std::string program = std::string(ZK_BUILD_BIN_DIR) + "/ZelcorTalkWandWebAdapter";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(toChild[0]);
  close(fromChild[1]);
  adapter.input = toChild[1];
  adapter.output = fromChild[0];
  return adapter;
}

bool SendFrame(const Adapter& adapter, const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(sizeof length, '\0');
  std::memcpy(frame.data(), &length, sizeof length);
  frame += body;
  return write(adapter.input, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

bool ReadExactly(int fd, void* buffer, std::size_t size, Clock::time_point deadline) {
  auto* bytes = static_cast<char*>(buffer);
  for (std::size_t done = 0; done < size;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
      return false;
    }
    const ssize_t got = read(fd, bytes + done, size - done);
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<std::string> ReceiveFrame(const Adapter& adapter, Clock::time_point deadline) {
  std::uint32_t length = 0;
  if (!ReadExactly(adapter.output, &length, sizeof length, deadline)) {
    return std::nullopt;
  }
  std::string body(length, '\0');
  if (!ReadExactly(adapter.output, body.data(), length, deadline)) {
    return std::nullopt;
  }
  return body;
}

bool Reap(pid_t pid, int& status) {
  const Clock::time_point deadline = Clock::now() + kGuard;
  while (Clock::now() < deadline) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return true;
    }
    usleep(1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

namespace {

fs::path MakeFolder(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

}  // namespace

Simulator::Simulator(const std::string& folderPrefix)
    : folder_(MakeFolder(folderPrefix)), socket_((folder_ / "sim.sock").string()), client_(socket_) {
  setenv("ZELCOR_DEVICESIM_SOCKET", socket_.c_str(), 1);
  pid_ = fork();
  if (pid_ == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) {  // the simulator prints every event it sends
      _exit(126);
    }
    const std::string program = std::string(ZK_BUILD_BIN_DIR) + "/zelcor-devicesim";
    execl(program.c_str(), program.c_str(), "--socket", socket_.c_str(), "--model", "TalkWandIII-NS", "--product",
          "8214", "--firmware", "323", "--no-stdin", static_cast<char*>(nullptr));
    _exit(127);
  }
}

Simulator::~Simulator() {
  if (pid_ > 0) {
    client_.Quit();
    int status = 0;
    Reap(pid_, status);
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

bool Simulator::WaitUntilUp() {
  if (!client_.WaitForSimulator(kGuard)) {
    std::fprintf(stderr, "no simulator: %s\n", client_.LastError().c_str());
    return false;
  }
  return true;
}

void Report(const char* what, std::vector<double>& microseconds) {
  std::sort(microseconds.begin(), microseconds.end());
  const auto at = [&](double fraction) {
    return microseconds[std::min(microseconds.size() - 1,
                                 static_cast<std::size_t>(fraction * static_cast<double>(microseconds.size())))];
  };
  std::printf("%-44s n=%zu median=%.1f us p99=%.1f us max=%.1f us\n", what, microseconds.size(), at(0.5), at(0.99),
              microseconds.back());
}

}  // namespace bench
