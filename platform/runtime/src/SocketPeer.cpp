#include "runtime/SocketPeer.h"

#include <sys/socket.h>
#include <unistd.h>

namespace runtime {

bool SocketPeerIsThisUserOrRoot(int socket) noexcept {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) {
    return false;
  }
  return peer.uid == ::geteuid() || peer.uid == 0;
}

}  // namespace runtime
