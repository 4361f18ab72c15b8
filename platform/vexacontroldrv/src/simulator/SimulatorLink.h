#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "devicesim_protocol/FolderWatch.h"
#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/WireCodec.h"
#include "runtime/FileDescriptor.h"
#include "shared/DeviceEvents.h"
#include "shared/DevicePresence.h"
#include "shared/DeviceRecord.h"
#include "shared/EventLoop.h"

namespace vexa {

// One driver session's connection to the device simulator: requests with their answers, the
// simulator's events turned into window messages for the callback window, and the plugged
// device's description, kept from its plug-in to its removal.
//
// The session's event loop watches the connection and an inotify watch on the socket's folder.
// With no simulator it waits for the socket to appear; when the simulator goes away it reports
// the device as removed and waits again; on every later connection a plugged device is reported
// as added. Nothing wakes it otherwise, so an idle session costs no CPU. The loop's handlers
// share ownership of the link, so a thread that outlives Stop()'s bounded wait touches nothing
// freed: make the link with std::make_shared.
class SimulatorLink : public std::enable_shared_from_this<SimulatorLink> {
 public:
  SimulatorLink(std::string socketPath, DeviceEvents events);
  SimulatorLink(const SimulatorLink&) = delete;
  SimulatorLink& operator=(const SimulatorLink&) = delete;

  // Watches the socket's folder, connects if a simulator listens (a device plugged then is no
  // arrival: it was there before the session) and starts the loop. False when the loop cannot run.
  bool Start();
  // Ends the loop (bounded wait) and drops the connection without sending anything.
  void Stop();

  // Sends one request and waits for the simulator's answer; nullopt when no simulator is
  // connected, the connection breaks, or no answer comes in time. A simulator that does not
  // answer is as good as gone: the connection is dropped (a plugged device is reported removed),
  // later requests fail at once, and it is not connected to again until a simulator appears anew
  // at the socket's path.
  std::optional<Json::Value> Request(Json::Value request);

  // The plugged device as the simulator described it at the plug-in (or in the welcome).
  struct PluggedDevice {
    std::optional<DeviceRecord> record;  // nullopt: an older simulator did not describe it
    std::uint32_t configuration = 0;
  };
  // nullopt when no device is plugged, or no simulator connected.
  std::optional<PluggedDevice> Plugged() const;
  // A configuration word the simulator took: what the device now has.
  void RememberConfiguration(std::uint32_t word);

  // The simulator answers within milliseconds; 1.5 s leaves room for a loaded machine and a
  // sanitizer build. The callers hold their locks across the wait (the library's whole open is
  // one of them), so this is also how long a silent simulator can hold up one request.
  static constexpr std::chrono::milliseconds kReplyTimeout{1500};
  static constexpr std::chrono::milliseconds kHandshakeTimeout{2000};
  static constexpr std::chrono::milliseconds kSendTimeout{2000};
  static constexpr std::chrono::milliseconds kStopTimeout{5000};

 private:
  // Connects and exchanges hello and welcome; false when no simulator answered in time (or
  // Stop() was called).
  bool Connect(bool announceDevice);
  void WatchConnection();
  void FolderChanged();
  void ConnectionReady();
  // False once the connection ended with the simulator going away; true while it is open, and
  // when it was dropped because the simulator fell silent.
  bool ReadConnection();
  // Returns whether the simulator had fallen silent.
  bool DropConnection();
  // Drops the connection without sending anything. loopEnded says whether the loop's thread has
  // ended; if not, the connection is only shut down and the thread closes it.
  void Disconnect(bool loopEnded);
  // With mutex_ held: the simulator did not take or answer a request in time.
  void GiveUpOnSilentSimulator();
  void HandleLines(std::vector<std::string>& lines);
  void HandleEvent(const Json::Value& message);

  const std::string socketPath_;
  runtime::FileDescriptor cancel_;  // signalled by Stop(): ends a handshake in progress
  EventLoop loop_;
  devicesim::FolderWatch watch_;

  // Touched by the loop's thread only (and by Start() before the thread runs).
  devicesim::LineReader reader_;
  devicesim::WireCodec readCodec_;
  int connection_ = -1;  // the thread's view of socket_
  DevicePresence presence_;

  // Shared with the callers of Request().
  mutable std::mutex mutex_;
  std::condition_variable replyArrived_;
  runtime::FileDescriptor socket_;
  std::uint64_t generation_ = 0;  // grows with every dropped connection
  std::uint32_t nextSeq_ = 0;
  std::uint32_t awaitedSeq_ = 0;  // 0: none
  std::optional<Json::Value> reply_;
  devicesim::WireCodec writeCodec_;
  bool silent_ = false;  // the connected simulator stopped answering; dropped, not retried
  std::optional<PluggedDevice> plugged_;
};

}  // namespace vexa
