// Stands in for a downloaded setup. Beside itself (its path plus a suffix) it writes
// ".record": the argument count, each argument on a line and its session id; it then writes to its
// standard output and error, blocks on the FIFO ".gate" (or the one ZK_SETUP_STAND_IN_GATE names)
// until its writer closes it when there is one, and exits with the number in ".exit", else in
// ZK_SETUP_STAND_IN_EXIT (for a run that names its download itself), else 0.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  const std::string self = argv[0];
  {
    std::ofstream record(self + ".record");
    record << argc << '\n';
    for (int index = 0; index < argc; ++index) {
      record << argv[index] << '\n';
    }
    record << ::getsid(0) << '\n';
  }
  std::fputs("setup stand-in on standard output\n", stdout);
  std::fflush(stdout);
  std::fputs("setup stand-in on standard error\n", stderr);

  const char* gateFromEnvironment = std::getenv("ZK_SETUP_STAND_IN_GATE");
  const std::string gatePath = gateFromEnvironment != nullptr ? gateFromEnvironment : self + ".gate";
  const int gate = ::open(gatePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (gate >= 0) {
    char byte = 0;
    while (::read(gate, &byte, 1) > 0) {
    }
    ::close(gate);
  }
  std::ifstream exitFile(self + ".exit");
  int exitCode = 0;
  if (!(exitFile >> exitCode)) {
    const char* fromEnvironment = std::getenv("ZK_SETUP_STAND_IN_EXIT");
    exitCode = fromEnvironment != nullptr ? static_cast<int>(std::strtol(fromEnvironment, nullptr, 10)) : 0;
  }
  return exitCode;
}
