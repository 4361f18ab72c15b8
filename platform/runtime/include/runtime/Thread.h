#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace runtime {

using ThreadId = std::uint32_t;

// Small per-process id of the calling thread (never 0), the key for PostThreadMessage.
ThreadId GetCurrentThreadId() noexcept;

// Raises the calling thread one step above normal scheduling priority. Unprivileged processes
// may not do that on Linux: false (with the last error) then, and the thread runs on as it was.
bool RaiseCurrentThreadPriority() noexcept;

// A started thread whose end can be waited for with a time-out, like a thread handle.
// The routine's exceptions never leave the thread: an escaping exception ends it with exit code -1.
class Thread {
 public:
  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&&) noexcept;
  // A thread still running at destruction is left to finish on its own (like closing its handle).
  ~Thread();

  // Starts routine on a new thread; false (with the last error) when no thread could be created.
  bool Start(std::function<std::uint32_t()> routine);

  bool Started() const noexcept { return state_ != nullptr; }
  ThreadId Id() const noexcept;
  // True once the routine has returned; waits at most timeout for it.
  bool WaitFor(std::chrono::milliseconds timeout) const;
  bool HasEnded() const { return WaitFor(std::chrono::milliseconds(0)); }
  std::uint32_t ExitCode() const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::uint32_t exitCode = 0;
    ThreadId id = 0;
  };
  void Release();

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Counting semaphore with a timed wait.
class Semaphore {
 public:
  explicit Semaphore(std::uint32_t initial = 0) : count_(initial) {}
  void Release(std::uint32_t count = 1);
  // True when a unit was taken within timeout.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  std::uint32_t count_;
};

}  // namespace runtime
