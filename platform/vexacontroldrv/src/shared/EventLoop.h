#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "runtime/Thread.h"

namespace vexa {

// One thread sleeping in poll() on the watched descriptors and an eventfd, so that an idle
// driver costs no CPU. Watch, Unwatch, WakeAt and CancelWake belong to the loop's thread (or come
// before Start()); Post() may come from any thread. The thread shares ownership of the handlers:
// one that outlives Stop()'s bounded wait touches nothing freed, and it drops them (and whatever
// they hold) when it ends.
class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  EventLoop();
  // Asks a running thread to end, without waiting for it.
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Calls handler with the revents whenever fd is ready for events (or hung up, or failed).
  // Watching fd again replaces its handler.
  void Watch(int fd, short events, std::function<void(short revents)> handler);
  void Unwatch(int fd);
  // One timer: calls wake once at the time (or soon after); a later call replaces it.
  void WakeAt(Clock::time_point when, std::function<void()> wake);
  void CancelWake();
  // Runs work on the loop's thread, in order; dropped once the loop ends.
  void Post(std::function<void()> work);

  // False when the eventfd or the thread cannot be made.
  bool Start();
  // Ends the thread: true when it ended within timeout (or never ran); the handlers are gone then.
  bool Stop(std::chrono::milliseconds timeout);

 private:
  struct State;
  std::shared_ptr<State> state_;
  runtime::Thread thread_;
};

}  // namespace vexa
