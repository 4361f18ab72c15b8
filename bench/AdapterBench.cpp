// Latency of the browser's port as the browser sees it: a request's round trip through the
// adapter, and how soon the adapter is gone after the browser closed its standard input (Chrome
// kills a host that is still there 2 seconds later).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Adapter {
  pid_t pid = -1;
  int input = -1;
  int output = -1;
};

Adapter Start() {
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  Adapter adapter;
  adapter.pid = fork();
  if (adapter.pid == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    close(toChild[1]);
    close(fromChild[0]);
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

bool ReadExactly(int fd, void* buffer, std::size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  for (std::size_t done = 0; done < size;) {
    const ssize_t got = read(fd, bytes + done, size - done);
    if (got <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool RoundTrip(const Adapter& adapter, const std::string& body) {
  const auto length = static_cast<std::uint32_t>(body.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += body;
  if (write(adapter.input, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
    return false;
  }
  std::uint32_t replyLength = 0;
  if (!ReadExactly(adapter.output, &replyLength, sizeof replyLength)) {
    return false;
  }
  std::string reply(replyLength, '\0');
  return ReadExactly(adapter.output, reply.data(), replyLength);
}

void Report(const char* what, std::vector<double>& microseconds) {
  std::sort(microseconds.begin(), microseconds.end());
  const auto at = [&](double fraction) {
    return microseconds[std::min(microseconds.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(microseconds.size())))];
  };
  std::printf("%-44s n=%zu median=%.1f us p99=%.1f us max=%.1f us\n", what, microseconds.size(), at(0.5), at(0.99),
              microseconds.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int starts = std::max(10, rounds / 100);

  Adapter adapter = Start();
  std::vector<double> roundTrips;
  for (int i = 0; i < rounds; ++i) {
    const auto begin = Clock::now();
    if (!RoundTrip(adapter, "{\"type\":13398,\"senderId\":1,\"n\":" + std::to_string(i) + "}")) {
      std::fprintf(stderr, "round trip %d failed\n", i);
      return 1;
    }
    roundTrips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
  }
  close(adapter.input);
  waitpid(adapter.pid, nullptr, 0);
  Report("request to reply (activate, no device)", roundTrips);

  std::vector<double> exits;
  for (int i = 0; i < starts; ++i) {
    Adapter started = Start();
    RoundTrip(started, "{\"type\":13330,\"senderId\":1}");  // up and serving
    const auto begin = Clock::now();
    close(started.input);
    waitpid(started.pid, nullptr, 0);
    exits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - begin).count());
    close(started.output);
  }
  Report("end of standard input to process exit", exits);
  return 0;
}
