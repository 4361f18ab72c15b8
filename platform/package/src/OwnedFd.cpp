#include "package/OwnedFd.h"

#include <unistd.h>

namespace package {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void OwnedFd::Close() noexcept {
  if (fd_ >= 0) {
    // The descriptor is gone after close whatever it returns; retrying could close another one.
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace package
