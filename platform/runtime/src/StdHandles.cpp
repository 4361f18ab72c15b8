#include "runtime/StdHandles.h"

#include <fcntl.h>
#include <cerrno>
#include <csignal>

namespace runtime {

int SetBinaryMode(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) {
    return -1;
  }
  // A standard stream that cannot move data its way is as unusable as a missing one.
  const int access = flags & O_ACCMODE;
  const bool usable = fd == kStdInput ? access != O_WRONLY : fd == kStdOutput ? access != O_RDONLY : true;
  if (!usable) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

void IgnoreBrokenPipeSignal() noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace runtime
