#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "runtime/FileDescriptor.h"

namespace devicesim {

// Connects to a listening stream socket without blocking: a simulator that is not there, not
// listening yet, or too busy to accept gives an invalid descriptor at once (errno set).
// The descriptor is non-blocking and close-on-exec. A listener that runs as another user (not
// root) is refused with EPERM.
runtime::FileDescriptor ConnectToSocket(const std::string& path);

// Writes all bytes, waiting at most timeout for room; false when the peer is gone or stuck.
// Never raises SIGPIPE.
bool SendAll(int fd, std::string_view bytes, std::chrono::milliseconds timeout);

// Listens at path. The socket is bound under a temporary name beside path and renamed into place
// once it listens, so whoever watches the folder sees path appear only when a connect succeeds.
// A stale socket file (nobody listening) is replaced; a live one is left alone and fails with a
// message in error.
runtime::FileDescriptor ListenAtSocket(const std::string& path, std::string& error);

// True when something accepts connections at path.
bool SocketIsLive(const std::string& path);

}  // namespace devicesim
