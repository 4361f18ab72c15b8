#include "EventLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/ErrorBoundary.h"
#include "runtime/FileDescriptor.h"

namespace vexa {

struct EventLoop::State {
  struct Watched {
    int fd;
    short events;
    std::uint64_t id;  // tells a new watch of a reused descriptor from the old one
    std::shared_ptr<std::function<void(short)>> handler;
  };

  runtime::FileDescriptor wakeUp{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> stopping{false};

  // The loop's thread only (or before it runs).
  std::vector<Watched> watched;
  std::uint64_t nextId = 1;
  std::optional<Clock::time_point> wakeTime;
  std::shared_ptr<std::function<void()>> wake;

  std::mutex postedMutex;
  std::vector<std::function<void()>> posted;

  void Signal() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeUp.Get(), &one, sizeof one);
  }

  void DropHandlers() {
    // Moved out first: a handler's captures may own what owns this loop.
    auto droppedWatches = std::move(watched);
    auto droppedWake = std::move(wake);
    std::vector<std::function<void()>> droppedPosts;
    {
      std::lock_guard lock(postedMutex);
      droppedPosts = std::move(posted);
    }
    watched.clear();
    wakeTime.reset();
  }

  int PollTimeout() const {
    if (!wakeTime) {
      return -1;
    }
    const auto left = *wakeTime - Clock::now();
    if (left <= Clock::duration::zero()) {
      return 0;
    }
    // Rounded up, so that the loop never wakes just before the time and spins.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }

  void RunPosted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(postedMutex);
      work.swap(posted);
    }
    for (auto& item : work) {
      if (stopping) {
        return;
      }
      item();
    }
  }

  std::uint32_t Run() {
    std::vector<pollfd> ready;
    std::vector<std::uint64_t> ids;
    while (!stopping) {
      ready.clear();
      ids.clear();
      ready.push_back({wakeUp.Get(), POLLIN, 0});
      for (const Watched& entry : watched) {
        ready.push_back({entry.fd, entry.events, 0});
        ids.push_back(entry.id);
      }
      if (::poll(ready.data(), ready.size(), PollTimeout()) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return 1;
      }
      if (ready[0].revents != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wakeUp.Get(), &count, sizeof count);
      }
      RunPosted();
      // A handler may unwatch or replace another: each one runs only while its own watch stands.
      for (std::size_t i = 0; i < ids.size() && !stopping; ++i) {
        const short revents = ready[i + 1].revents;
        if (revents == 0) {
          continue;
        }
        for (const Watched& entry : watched) {
          if (entry.id == ids[i]) {
            const auto handler = entry.handler;  // kept alive while it runs, even if it unwatches itself
            (*handler)(revents);
            break;
          }
        }
      }
      if (!stopping && wakeTime && Clock::now() >= *wakeTime) {
        wakeTime.reset();
        const auto due = std::move(wake);
        (*due)();
      }
    }
    return 0;
  }
};

EventLoop::EventLoop() : state_(std::make_shared<State>()) {}

EventLoop::~EventLoop() {
  if (thread_.Started()) {
    state_->stopping = true;
    state_->Signal();
  } else {
    state_->DropHandlers();
  }
}

void EventLoop::Watch(int fd, short events, std::function<void(short revents)> handler) {
  Unwatch(fd);
  state_->watched.push_back(
      {fd, events, state_->nextId++, std::make_shared<std::function<void(short)>>(std::move(handler))});
}

void EventLoop::Unwatch(int fd) {
  std::erase_if(state_->watched, [fd](const State::Watched& entry) { return entry.fd == fd; });
}

void EventLoop::WakeAt(Clock::time_point when, std::function<void()> wake) {
  state_->wakeTime = when;
  state_->wake = std::make_shared<std::function<void()>>(std::move(wake));
}

void EventLoop::CancelWake() {
  state_->wakeTime.reset();
  state_->wake.reset();
}

void EventLoop::Post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->postedMutex);
    if (state_->stopping) {
      return;
    }
    state_->posted.push_back(std::move(work));
  }
  state_->Signal();
}

bool EventLoop::Start() {
  if (!state_->wakeUp.Valid() || thread_.Started()) {
    return false;
  }
  return thread_.Start([state = state_]() noexcept -> std::uint32_t {
    constexpr const char* kBoundary = "the driver's event thread must not end the process with an exception";
    const std::uint32_t code = runtime::ContainExceptionsOr(kBoundary, 1u, [&state] { return state->Run(); });
    state->stopping = true;
    state->DropHandlers();
    return code;
  });
}

bool EventLoop::Stop(std::chrono::milliseconds timeout) {
  {
    std::lock_guard lock(state_->postedMutex);
    state_->stopping = true;
  }
  if (!thread_.Started()) {
    state_->DropHandlers();
    return true;
  }
  state_->Signal();
  return thread_.WaitFor(timeout);
}

}  // namespace vexa
