#include "runtime/StdHandles.h"

#include <csignal>
#include <fcntl.h>

namespace runtime {

int SetBinaryMode(int fd) noexcept { return ::fcntl(fd, F_GETFL) == -1 ? -1 : 0; }

void IgnoreBrokenPipeSignal() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace runtime
