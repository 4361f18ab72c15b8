#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/MessageQueue.h"
#include "runtime/Thread.h"
#include "session/SessionNotifications.h"

namespace adapter {

class ZekoTalkWandWebAdapterApp;

// The hidden window that receives session changes (lock, unlock, remote connect, ...) and the
// thread that runs its message loop; each change goes to the application's OnSessionChange.
class AdapterNotifyWindow {
 public:
  static constexpr const char16_t* kClassName = u"ZekoAdapterNotifyWindowClass";
  static constexpr const char16_t* kWindowName = u"ZekoAdapterNotifyWindow";
  static constexpr std::chrono::milliseconds kThreadTimeout{6000};

  explicit AdapterNotifyWindow(ZekoTalkWandWebAdapterApp* application);
  AdapterNotifyWindow(const AdapterNotifyWindow&) = delete;
  AdapterNotifyWindow& operator=(const AdapterNotifyWindow&) = delete;
  virtual ~AdapterNotifyWindow();

  // The window once its thread made it; null on failure.
  runtime::HWND StartUpThread();

 private:
  static std::uint32_t ThreadProc(AdapterNotifyWindow* window,
                                  const std::shared_ptr<runtime::Semaphore>& startup) noexcept;
  static runtime::LRESULT WindowProc(runtime::HWND window, runtime::UINT message, runtime::WPARAM wParam,
                                     runtime::LPARAM lParam);
  void ShutDownThread();
  bool CreateNotifyWindow();
  void CloseNotifyWindow();

  bool classRegistered = false;
  runtime::Thread thread;
  // Shared with the thread, which releases it even after StartUpThread stopped waiting.
  std::shared_ptr<runtime::Semaphore> startupSemaphore;
  std::atomic<runtime::HWND> window{nullptr};
  runtime::ThreadId threadId = 0;
  // Cleared first on shutdown, so that no session change is forwarded once it has begun.
  std::atomic<bool> active{true};
  ZekoTalkWandWebAdapterApp* app;
  session::SessionNotifications sessionNotifications;
};

}  // namespace adapter
