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
#include "runtime/MessageQueue.h"

namespace vexa {

// One driver session's connection to the device simulator, and the routine of the thread that
// turns the simulator's events into window messages for the callback window. The session owns
// the thread; the thread shares ownership of the link, so a thread that outlives the session's
// bounded wait touches nothing freed.
//
// The thread sleeps in poll() on three descriptors: the connection, an inotify watch on the
// socket's folder and an eventfd that Wake() signals. With no simulator it waits for the socket
// to appear; when the simulator goes away it reports the device as removed and waits again; on
// every later connection a plugged device is reported as added. Nothing wakes it otherwise, so an
// idle session costs no CPU.
class SimulatorLink {
 public:
  SimulatorLink(std::string socketPath, runtime::HWND callback);
  SimulatorLink(const SimulatorLink&) = delete;
  SimulatorLink& operator=(const SimulatorLink&) = delete;

  // Watches the socket's folder and connects if a simulator listens (a device plugged then is no
  // arrival: it was there before the session). False when the wake-up descriptor cannot be made.
  bool Prepare();
  // The thread routine: returns once Wake() was called.
  std::uint32_t Run() noexcept;
  void Wake();
  // Drops the connection without sending anything. threadEnded says whether Run() has returned;
  // if not, the connection is only shut down and the thread closes it.
  void Disconnect(bool threadEnded);

  // Sends one request and waits for the simulator's answer; nullopt when no simulator is
  // connected, the connection breaks, or no answer comes in time. A simulator that does not
  // answer is as good as gone: the connection is dropped (a plugged device is reported removed),
  // later requests fail at once, and it is not connected to again until a simulator appears anew
  // at the socket's path.
  std::optional<Json::Value> Request(Json::Value request);

  // The simulator answers within milliseconds; 1.5 s leaves room for a loaded machine and a
  // sanitizer build. The callers hold their locks across the wait (the library's whole open is
  // one of them), so this is also how long a silent simulator can hold up one request.
  static constexpr std::chrono::milliseconds kReplyTimeout{1500};
  static constexpr std::chrono::milliseconds kHandshakeTimeout{2000};
  static constexpr std::chrono::milliseconds kSendTimeout{2000};

 private:
  // Connects and exchanges hello and welcome; false when no simulator answered in time (or Wake() was called).
  bool Connect(bool announceDevice);
  // False once the connection ended with the simulator going away; true while it is open, and
  // when it was dropped because the simulator fell silent.
  bool ReadConnection();
  // Returns whether the simulator had fallen silent.
  bool DropConnection();
  // With mutex_ held: the simulator did not take or answer a request in time.
  void GiveUpOnSilentSimulator();
  void HandleLines(std::vector<std::string>& lines);
  void HandleEvent(const Json::Value& message);
  void Post(std::uint32_t message, std::uint16_t code, std::uint16_t source) const;

  const std::string socketPath_;
  const runtime::HWND callback_;
  runtime::FileDescriptor wake_;
  devicesim::FolderWatch watch_;

  // Touched by the thread only (and by Prepare() before the thread runs).
  devicesim::LineReader reader_;
  devicesim::WireCodec readCodec_;
  int connection_ = -1;  // the thread's view of socket_

  // Shared with the callers of Request().
  std::mutex mutex_;
  std::condition_variable replyArrived_;
  runtime::FileDescriptor socket_;
  std::uint64_t generation_ = 0;  // grows with every dropped connection
  std::uint32_t nextSeq_ = 0;
  std::uint32_t awaitedSeq_ = 0;  // 0: none
  std::optional<Json::Value> reply_;
  devicesim::WireCodec writeCodec_;
  bool silent_ = false;  // the connected simulator stopped answering; dropped, not retried
  bool devicePresent_ = false;
  std::uint16_t deviceSource_ = 0;
};

}  // namespace vexa
