#include "devicesim_protocol/UnixSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "runtime/SocketPeer.h"

namespace devicesim {

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

const sockaddr* AsSockaddr(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);  // the socket API's own convention
}

}  // namespace

runtime::FileDescriptor ConnectToSocket(const std::string& path) {
  sockaddr_un address{};
  if (!MakeAddress(path, address)) {
    return {};
  }
  runtime::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    return {};
  }
  int result = 0;
  do {
    result = ::connect(socket.Get(), AsSockaddr(address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return {};
  }
  if (!runtime::SocketPeerIsThisUserOrRoot(socket.Get())) {
    errno = EPERM;
    return {};
  }
  return socket;
}

bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return false;
    }
    pollfd room{fd, POLLOUT, 0};
    if (::poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool SocketIsLive(const std::string& path) {
  return ConnectToSocket(path).Valid();
}

runtime::FileDescriptor ListenAtSocket(const std::string& path, std::string& error) {
  sockaddr_un final{};
  if (!MakeAddress(path, final)) {
    error = "socket path is empty or too long: " + path;
    return {};
  }
  if (SocketIsLive(path)) {
    error = "another simulator is already listening at " + path;
    return {};
  }
  const std::string temporary = path + "~" + std::to_string(::getpid());
  sockaddr_un address{};
  if (!MakeAddress(temporary, address)) {
    error = "socket path is too long (at most " + std::to_string(sizeof final.sun_path - 10) + " bytes): " + path;
    return {};
  }
  runtime::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket.Valid()) {
    error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  ::unlink(temporary.c_str());
  if (::bind(socket.Get(), AsSockaddr(address), sizeof address) != 0) {
    error = "cannot bind " + temporary + ": " + std::strerror(errno);
    return {};
  }
  // The simulated device belongs to the user who runs it.
  if (::chmod(temporary.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(socket.Get(), 64) != 0 ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot listen at " + path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return {};
  }
  return socket;
}

}  // namespace devicesim
