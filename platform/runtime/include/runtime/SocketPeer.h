#pragma once

namespace runtime {

// Whether the process at the other end of a connected Unix socket runs as this process's user or
// as root. A socket in a folder others may write to must not let another user stand in for a
// peer we trust (the device simulator, a test's device node).
bool SocketPeerIsThisUserOrRoot(int socket) noexcept;

}  // namespace runtime
