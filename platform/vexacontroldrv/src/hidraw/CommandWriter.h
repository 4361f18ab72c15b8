#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/FileDescriptor.h"
#include "runtime/Thread.h"

namespace vexa::hidraw {

// Writes one node's output reports on a thread of its own. A hidraw write() returns only once
// the device has taken the report, so neither the reader thread nor a caller may make it: the
// reader must keep draining the nodes, and a caller waits at most a bounded time. A write that
// does not complete in time makes the writer silent: every later write fails at once, until the
// device is plugged in again (which makes a new writer).
//
// The thread shares ownership of the node and the queue, so a thread still stuck in the kernel
// when its writer goes touches nothing freed.
class CommandWriter {
 public:
  // One queued write, for whoever waits on it.
  class Ticket {
   public:
    // True when the write completed by deadline; false when it failed or did not complete.
    bool Wait(std::chrono::steady_clock::time_point deadline);

   private:
    friend class CommandWriter;
    enum class State { Queued, Written, Failed };
    void Finish(State state);

    std::mutex mutex_;
    std::condition_variable finished_;
    State state_ = State::Queued;
  };

  // Starts the thread; nullptr when none could be made (or the wake-up descriptor).
  static std::shared_ptr<CommandWriter> Start(std::shared_ptr<runtime::FileDescriptor> node);

  // Asks the thread to end without waiting for it.
  ~CommandWriter();
  CommandWriter(const CommandWriter&) = delete;
  CommandWriter& operator=(const CommandWriter&) = delete;

  // Queues one report. A report still queued when its timeout has passed is not written, and the
  // writer is silent from then on; a write in progress waits for the device until it is taken,
  // the node fails or the writer stops.
  std::shared_ptr<Ticket> Submit(std::vector<std::uint8_t> bytes);
  // Submits and waits; a write that is not done in time makes the writer silent.
  bool Write(std::vector<std::uint8_t> bytes);
  // After a waiter gave up on one of its writes.
  void MarkSilent();
  bool Silent() const;

  // Asks the thread to end (a write in progress is abandoned) and waits for it until deadline.
  bool Stop(std::chrono::steady_clock::time_point deadline);

  // As long as a caller waits for a command to the device: a device answers within
  // milliseconds, 1.5 s leaves room for a loaded machine and a sanitizer build.
  static constexpr std::chrono::milliseconds kWriteTimeout{1500};

 private:
  struct Queue;
  explicit CommandWriter(std::shared_ptr<Queue> queue);
  static std::uint32_t Run(const std::shared_ptr<Queue>& queue) noexcept;

  std::shared_ptr<Queue> queue_;
  runtime::Thread thread_;
};

}  // namespace vexa::hidraw
