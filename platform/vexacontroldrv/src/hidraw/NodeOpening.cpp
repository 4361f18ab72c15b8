#include "hidraw/NodeOpening.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "runtime/SocketPeer.h"

namespace vexa::hidraw {

namespace {

OpenedNode Failed(int error) {
  OpenedNode opened;
  opened.error = error;
  return opened;
}

OpenedNode OpenCharacterDevice(const std::string& path) {
  runtime::FileDescriptor fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY));
  if (!fd.Valid()) {
    return Failed(errno);
  }
  // The name may have been replaced since it was looked at: what is open counts.
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) {
    return Failed(errno);
  }
  if (!S_ISCHR(status.st_mode)) {
    return Failed(ENODEV);
  }
  return OpenedNode{std::move(fd), 0};
}

OpenedNode ConnectToSocketNode(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return Failed(ENAMETOOLONG);
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  runtime::FileDescriptor fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) {
    return Failed(errno);
  }
  int result = 0;
  do {
    // The socket API's own convention for addresses.
    result = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return Failed(errno);
  }
  if (!runtime::SocketPeerIsThisUserOrRoot(fd.Get())) {
    return Failed(EPERM);
  }
  return OpenedNode{std::move(fd), 0};
}

}  // namespace

OpenedNode OpenHidrawNode(const std::string& path) {
  // lstat: a link in the node's place is refused, not followed.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return Failed(errno);
  }
  if (S_ISCHR(status.st_mode)) {
    return OpenCharacterDevice(path);
  }
  if (S_ISSOCK(status.st_mode)) {
    return ConnectToSocketNode(path);
  }
  return Failed(ENODEV);
}

}  // namespace vexa::hidraw
