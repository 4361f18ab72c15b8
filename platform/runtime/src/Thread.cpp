#include "runtime/Thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "runtime/ErrorBoundary.h"
#include "runtime/LastError.h"
#include "runtime/MessageQueue.h"

namespace runtime {

namespace {
std::atomic<ThreadId> nextThreadId{1};
thread_local ThreadId currentThreadId = 0;
}  // namespace

bool RaiseCurrentThreadPriority() noexcept {
  // On Linux the nice value belongs to the thread (its kernel id), not to the whole process.
  const auto tid = static_cast<id_t>(gettid());
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  if (setpriority(PRIO_PROCESS, tid, current - 1) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

ThreadId GetCurrentThreadId() noexcept {
  if (currentThreadId == 0) {
    currentThreadId = nextThreadId.fetch_add(1);
  }
  return currentThreadId;
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Thread::~Thread() {
  Release();
}

void Thread::Release() {
  if (!thread_.joinable()) {
    return;
  }
  if (HasEnded()) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool Thread::Start(std::function<std::uint32_t()> routine) {
  Release();
  auto state = std::make_shared<State>();
  // The id is known before the thread runs, as a thread handle's id is.
  state->id = nextThreadId.fetch_add(1);
  try {
    thread_ = std::thread([state, routine = std::move(routine)]() noexcept {
      currentThreadId = state->id;
      const std::uint32_t code = ContainExceptionsOr("a thread's routine must not end the process with an exception",
                                                     static_cast<std::uint32_t>(-1), routine);
      ReleaseCurrentThreadQueue();
      {
        std::lock_guard lock(state->mutex);
        state->exitCode = code;
        state->done = true;
      }
      state->ended.notify_all();
    });
  } catch (const std::system_error& error) {
    SetLastError(static_cast<std::uint32_t>(error.code().value()));
    return false;
  }
  state_ = std::move(state);
  return true;
}

ThreadId Thread::Id() const noexcept {
  return state_ ? state_->id : 0;
}

bool Thread::WaitFor(std::chrono::milliseconds timeout) const {
  if (!state_) {
    return true;
  }
  std::unique_lock lock(state_->mutex);
  return state_->ended.wait_for(lock, timeout, [this] { return state_->done; });
}

std::uint32_t Thread::ExitCode() const {
  if (!state_) {
    return 0;
  }
  std::lock_guard lock(state_->mutex);
  return state_->exitCode;
}

void Semaphore::Release(std::uint32_t count) {
  // Notified under the lock: a waiter that owns the semaphore may destroy it as soon as it wakes.
  std::lock_guard lock(mutex_);
  count_ += count;
  available_.notify_all();
}

bool Semaphore::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!available_.wait_for(lock, timeout, [this] { return count_ > 0; })) {
    return false;
  }
  --count_;
  return true;
}

}  // namespace runtime
