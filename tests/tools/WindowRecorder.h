#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "runtime/MessageQueue.h"
#include "runtime/Thread.h"

// A message window on a thread of its own, as the button controller's notification handler has
// one: it records every driver message (0x700 to 0x703) that its window procedure receives,
// with the thread it ran on.
class WindowRecorder {
 public:
  struct Received {
    runtime::UINT message = 0;
    runtime::WPARAM wParam = 0;
    runtime::LPARAM lParam = 0;
    runtime::ThreadId thread = 0;
  };

  WindowRecorder();
  ~WindowRecorder();
  WindowRecorder(const WindowRecorder&) = delete;
  WindowRecorder& operator=(const WindowRecorder&) = delete;

  runtime::HWND Window() const { return window_; }
  runtime::ThreadId ThreadId() const { return thread_.Id(); }
  // The next driver message; nullopt when none arrives within the guard time.
  std::optional<Received> Next();

  void Record(const Received& received);

  static constexpr std::chrono::seconds kGuard{20};

 private:
  // A member, not a local: Release() notifies after unlocking, so the waiter must not be able to
  // destroy the semaphore while the window's thread is still inside Release().
  runtime::Semaphore created_;
  runtime::Thread thread_;
  runtime::HWND window_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Received> received_;
};

// The second message parameter as the driver builds it: MAKELONG(code, source).
runtime::LPARAM MakeLong(std::uint16_t code, std::uint16_t source);
