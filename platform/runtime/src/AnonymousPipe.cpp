#include "runtime/AnonymousPipe.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "runtime/LastError.h"

namespace runtime {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

void FileDescriptor::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

ssize_t ReadFully(int fd, void* buffer, std::size_t size) noexcept {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, bytes + done, size - done);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      SetLastErrorFromErrno();
      return done == 0 ? -1 : static_cast<ssize_t>(done);
    }
  }
  return static_cast<ssize_t>(done);
}

ssize_t WriteFully(int fd, const void* buffer, std::size_t size) noexcept {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, bytes + done, size - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      SetLastErrorFromErrno();
      return done == 0 ? -1 : static_cast<ssize_t>(done);
    }
  }
  return static_cast<ssize_t>(done);
}

bool AnonymousPipe::Create() {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  readEnd_ = FileDescriptor(fds[0]);
  writeEnd_ = FileDescriptor(fds[1]);
  return true;
}

}  // namespace runtime
