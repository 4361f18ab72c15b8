#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/MessageQueue.h"
#include "runtime/Thread.h"

namespace Zelcor::Capture::Internal {

class ButtonDevice;
class ZeKoLogger;

// Owns the hidden window that the control driver posts its notifications to, and the thread
// that makes the window, pumps its messages and turns each driver message into an event entry
// point of the device.
class ButtonDeviceNotifyHandler {
 public:
  // deviceLogger is the device's (the controller's) logger; the handler logs through its own
  // logger on top of it, so records pass the handler's lock first, then the controller's.
  ButtonDeviceNotifyHandler(ButtonDevice* device, ZeKoLogger* deviceLogger);
  ButtonDeviceNotifyHandler(const ButtonDeviceNotifyHandler&) = delete;
  ButtonDeviceNotifyHandler& operator=(const ButtonDeviceNotifyHandler&) = delete;
  // Stops the thread.
  virtual ~ButtonDeviceNotifyHandler();

  // Button message (0x700): decodes command and source and calls the device's button operation.
  virtual runtime::LRESULT OnDeviceEvent(runtime::WPARAM wParam, runtime::LPARAM lParam);
  // Device or audio change (0x703).
  virtual runtime::LRESULT OnControlEvent(runtime::WPARAM wParam, runtime::LPARAM lParam);

  // Starts the thread once and returns its window; null when it could not be made.
  runtime::HWND StartUpThread();
  // Asks the thread to end and waits for it a bounded time.
  void ShutDownThread();

 private:
  static std::uint32_t ThreadProc(ButtonDeviceNotifyHandler* handler,
                                  const std::shared_ptr<runtime::Semaphore>& startSignal) noexcept;
  static runtime::LRESULT NotifyHandlerWndProc(runtime::HWND window, runtime::UINT message, runtime::WPARAM wParam,
                                               runtime::LPARAM lParam);
  bool CreateNotifyWindow();
  // Writes a record with an explicit level, and only when the current level allows it.
  void LogDirect(std::int32_t level, const char16_t* message, const char16_t* functionName, std::int32_t line);

  ButtonDevice* device_;
  std::unique_ptr<ZeKoLogger> logger_;
  runtime::Thread thread_;
  // Made by the thread, read by StartUpThread, possibly after the start wait timed out.
  std::atomic<runtime::HWND> window_{nullptr};
  runtime::ThreadId threadId_ = 0;
  // Nonzero when this handler registered the window class.
  std::uint16_t classAtom_ = 0;
  // Shared with the thread, which still releases it when StartUpThread gave up waiting.
  std::shared_ptr<runtime::Semaphore> startSignal_;
  std::mutex lock_;
};

}  // namespace Zelcor::Capture::Internal
