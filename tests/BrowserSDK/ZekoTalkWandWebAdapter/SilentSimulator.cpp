/*
 * A single thread runs a poll loop over a stop event, the listening socket and the accepted
 * connections, answering the first line on each connection with a welcome and discarding later
 * ones. The constructor opens the socket and starts that thread; Release() signals the event and
 * joins it. The loop reports progress through counters and flags guarded by the mutex, which
 * Hold(), StillHeld() and Welcomed() read from the test's thread.
 */
#include "SilentSimulator.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <vector>

#include "AdapterProcess.h"
#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/UnixSocket.h"

namespace {

constexpr std::chrono::milliseconds kGuard = AdapterProcess::kGuard;

// The buffer keeps an incomplete line between reads; first marks the earliest accepted connection,
// the one Hold() and StillHeld() are about.
struct Connection {
  runtime::FileDescriptor socket;
  std::string buffer;
  bool welcomed = false;
  bool first = false;
};

}  // namespace

SilentSimulator::SilentSimulator(bool plugged)
    : plugged_(plugged),
      folder_("silent-simulator"),
      path_((folder_ / "silent.sock").string()),
      stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  std::string error;
  // Listening starts before the thread does, so a driver can connect as soon as the constructor
  // returns.
  listener_ = devicesim::ListenAtSocket(path_, error);
  EXPECT_TRUE(listener_.Valid()) << error;
  EXPECT_TRUE(stop_.Valid());
  thread_ = std::thread([this] { Serve(); });
}

SilentSimulator::~SilentSimulator() {
  Release();
}

std::map<std::string, std::string> SilentSimulator::Environment() const {
  return {{devicesim::kSocketEnvironmentVariable, path_}};
}

bool SilentSimulator::Hold() {
  std::unique_lock lock(mutex_);
  // The predicate also catches a request that arrived before this call; false means kGuard ran
  // out.
  return changed_.wait_for(lock, kGuard, [this] { return firstRequest_; });
}

bool SilentSimulator::StillHeld() const {
  std::lock_guard lock(mutex_);
  return firstConnected_;
}

int SilentSimulator::Welcomed() const {
  std::lock_guard lock(mutex_);
  return welcomed_;
}

void SilentSimulator::Release() {
  // After the join the thread is no longer joinable, so the destructor can call this again after
  // an explicit Release(). The listener closes only after the join because Serve() polls it.
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    EXPECT_EQ(write(stop_.Get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
    thread_.join();
  }
  listener_.Close();
}

void SilentSimulator::Serve() noexcept {
  const std::string welcome =
      std::string("{\"welcome\":1,\"plugged\":") + (plugged_ ? "true" : "false") + ",\"source\":1}\n";
  // Ends with the thread, so that the drivers see the simulator go away only on Release().
  std::vector<Connection> connections;
  bool acceptedBefore = false;
  for (;;) {
    std::vector<pollfd> ready{{stop_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
    for (const Connection& connection : connections) {
      ready.push_back({connection.socket.Get(), POLLIN, 0});
    }
    if (poll(ready.data(), ready.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (ready[0].revents != 0) {
      return;
    }
    // Connection i sits at ready[i + 2], behind the stop event and the listener. Going backwards
    // keeps that mapping valid when an entry is erased, and accepting only after this loop keeps
    // new connections without a poll result out of it.
    for (std::size_t index = connections.size(); index-- > 0;) {
      if (ready[index + 2].revents == 0) {
        continue;
      }
      Connection& connection = connections[index];
      char chunk[4096];
      const ssize_t got = recv(connection.socket.Get(), chunk, sizeof chunk, 0);
      if (got <= 0) {
        std::lock_guard lock(mutex_);
        firstConnected_ = firstConnected_ && !connection.first;
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(index));
        continue;
      }
      connection.buffer.append(chunk, static_cast<std::size_t>(got));
      // One read may hold several lines or part of one: "a\nb" handles "a" and leaves "b" for the
      // next read.
      for (std::size_t end = connection.buffer.find('\n'); end != std::string::npos;
           end = connection.buffer.find('\n')) {
        connection.buffer.erase(0, end + 1);
        std::lock_guard lock(mutex_);
        if (!connection.welcomed) {
          // The hello; the welcome answers it, and nothing after it is ever answered.
          connection.welcomed = send(connection.socket.Get(), welcome.data(), welcome.size(), MSG_NOSIGNAL) ==
                                static_cast<ssize_t>(welcome.size());
          welcomed_ += connection.welcomed ? 1 : 0;
        } else if (connection.first) {
          firstRequest_ = true;
        }
        changed_.notify_all();
      }
    }
    if (ready[1].revents != 0) {
      Connection connection;
      connection.socket = runtime::FileDescriptor(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.socket.Valid()) {
        // True once only, so a driver that reconnects never counts as the first.
        connection.first = !acceptedBefore;
        acceptedBefore = true;
        std::lock_guard lock(mutex_);
        firstConnected_ = firstConnected_ || connection.first;
        connections.push_back(std::move(connection));
      }
    }
  }
}
