// The control driver in a program of its own, for tests that need it to run as a user who may
// not open root's nodes. It opens the driver (the backend and the root come from the
// environment), then writes one line for each thing it sees:
//   open <result> connected <result of the connection query for any device>
//   message <number> <lParam>        for each of the first N messages on its window
//   name <result> <text>             the name info, at the end
// Exit status 0 when N messages came, 1 when one did not come in time.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "DriverTestSupport.h"
#include "WindowRecorder.h"

int main(int argc, char** argv) {
  const int messages = argc > 1 ? std::atoi(argv[1]) : 0;
  int status = 0;
  {
    WindowRecorder window;
    VexaControlDevice driver;
    const std::uint32_t opened = OpenDriver(driver, window.Window());
    std::printf("open %u connected %u\n", opened, QueryConnected(driver, 0));
    std::fflush(stdout);
    for (int i = 0; i < messages; ++i) {
      const auto received = window.Next();
      if (!received) {
        std::printf("no message\n");
        status = 1;
        break;
      }
      std::printf("message %u %ld\n", received->message, static_cast<long>(received->lParam));
      std::fflush(stdout);
    }
    const auto [result, name] = ReadInfo(driver, MCI_INFO_NAME);
    std::printf("name %u %s\n", result, name.c_str());
    std::fflush(stdout);
  }
  return status;
}
