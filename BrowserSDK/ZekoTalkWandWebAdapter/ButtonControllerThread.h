#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "runtime/Thread.h"

namespace adapter {

class ButtonControllerSlot;
class ZekoButtonControllerLogger;
class ZekoButtonControllerNotifySink;
class ZekoTalkWandWebAdapterApp;

// The thread that owns the controller: creates and opens it with the adapter's event sink, pumps
// the messages the library and the driver attach to the opening thread, and closes and releases
// it when asked to stop. The sink and the controller logger live exactly as long as the controller.
class ButtonControllerThread {
 public:
  static constexpr std::chrono::milliseconds kStopTimeout{10000};

  ButtonControllerThread(ZekoTalkWandWebAdapterApp& app, ButtonControllerSlot& slot);
  ButtonControllerThread(const ButtonControllerThread&) = delete;
  ButtonControllerThread& operator=(const ButtonControllerThread&) = delete;
  ~ButtonControllerThread();

  // False (with the last error) when the thread could not be created.
  bool Start();
  // Asks the thread to close the controller and waits for it a bounded time.
  void Stop();
  // True once Stop gave up waiting: the thread, and the library's threads under it, may still be
  // running and calling into the application.
  bool Abandoned() const noexcept { return abandoned_; }
  // Hands a new level to the controller logger, if there is one.
  void ForwardLogLevel(std::int32_t level);

 private:
  static std::uint32_t ButtonControllerThreadProc(ButtonControllerThread* self,
                                                  runtime::Semaphore& queueReady) noexcept;
  bool initializeButtonController();
  void closeButtonController();
  // Withdraws the controller, closes it when asked, releases it and then its sink and logger.
  // Also used after the thread ended, for a controller that never opened.
  void ReleaseController(bool closeFirst) noexcept;

  ZekoTalkWandWebAdapterApp& app_;
  ButtonControllerSlot& slot_;
  runtime::Thread thread_;
  bool abandoned_ = false;
  // The logger is created and destroyed on the controller thread, its level set from the pipe thread.
  std::mutex partsMutex_;
  std::unique_ptr<ZekoButtonControllerLogger> controllerLogger_;
  std::unique_ptr<ZekoButtonControllerNotifySink> eventSink_;
};

}  // namespace adapter
