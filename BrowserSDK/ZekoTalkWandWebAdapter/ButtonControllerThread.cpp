#include "ZekoTalkWandWebAdapter/ButtonControllerThread.h"

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/ButtonControllerSlot.h"
#include "ZekoTalkWandWebAdapter/ErrorReport.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoButtonControllerLogger.h"
#include "ZekoTalkWandWebAdapter/ZekoButtonControllerNotifySink.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "buttoncontroller/ButtonControllerFactory.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/LastError.h"
#include "runtime/MessageQueue.h"

namespace adapter {

namespace {

using Zelcor::Capture::Internal::ButtonControllerFactory;
using Zelcor::Capture::Internal::ButtonControllerResult;
using Zelcor::Capture::Internal::IButtonController;
using Zelcor::Capture::Internal::ResultCode;

constexpr const char16_t* kInitialize = u"initializeButtonController";
constexpr const char16_t* kClose = u"closeButtonController";

std::int32_t LastErrorCode() {
  return static_cast<std::int32_t>(runtime::GetLastError());
}

}  // namespace

ButtonControllerThread::ButtonControllerThread(ZekoTalkWandWebAdapterApp& app, ButtonControllerSlot& slot)
    : app_(app), slot_(slot) {}

ButtonControllerThread::~ButtonControllerThread() = default;

bool ButtonControllerThread::Start() {
  // Start returns once the thread has its message queue, so that a Stop right after it (the
  // browser closing the port at once) cannot miss the thread with its quit message.
  auto queueReady = std::make_shared<runtime::Semaphore>(0);
  if (!thread_.Start([this, queueReady] { return ButtonControllerThreadProc(this, *queueReady); })) {
    return false;
  }
  queueReady->Wait(kStopTimeout);
  return true;
}

void ButtonControllerThread::Stop() {
  if (!thread_.Started()) {
    return;
  }
  // Fails only when the thread has already ended (a failed open); the wait then returns at once.
  runtime::PostThreadMessage(thread_.Id(), runtime::WM_QUIT, 0, 0);
  if (!thread_.WaitFor(kStopTimeout)) {
    TRACE_COMMENT("WaitForSingleObject failed when closing ButtonController thread");
    // Abandoned: it may still be using the controller and its parts, so they stay as they are
    // (and the program ends without destroying them).
    abandoned_ = true;
    thread_ = runtime::Thread();
    return;
  }
  thread_ = runtime::Thread();
  // A controller that never opened is still in place: nothing else would free it.
  ReleaseController(false);
}

void ButtonControllerThread::ForwardLogLevel(std::int32_t level) {
  std::lock_guard lock(partsMutex_);
  if (controllerLogger_) {
    controllerLogger_->SetLogLevel(level);
  }
}

std::uint32_t ButtonControllerThread::ButtonControllerThreadProc(ButtonControllerThread* self,
                                                                 runtime::Semaphore& queueReady) noexcept {
  // Ends like a failed start.
  constexpr const char* kBoundary = "the controller thread must not end the process with an exception";
  return runtime::ContainExceptionsOr(kBoundary, 0u, [self, &queueReady]() -> std::uint32_t {
    TRACE_FUNCTION("ButtonControllerThreadProc");
    runtime::MSG message;
    runtime::PeekMessage(&message, false);
    queueReady.Release();
    if (!self->initializeButtonController()) {
      TRACE_ERROR(LastErrorCode(), "Failed to initialize ButtonController.");
      TRACE_FUNCTION("Exit ButtonControllerThreadProc.");
      return 0;
    }
    for (;;) {
      const int got = runtime::GetMessage(&message);
      if (got == 0) {
        break;
      }
      if (got == -1) {
        TRACE_ERROR(LastErrorCode(), "Error in GetMessage in ButtonController thread.");
        continue;
      }
      runtime::DispatchMessage(&message);
    }
    TRACE_COMMENT("Close ButtonController and stop thread.");
    self->closeButtonController();
    TRACE_FUNCTION("Exit ButtonControllerThreadProc.");
    return 1;
  });
}

bool ButtonControllerThread::initializeButtonController() {
  TRACE_FUNCTION("initializeButtonController");
  ILogger& logger = app_.Logger();
  ADAPTER_LOG_TRACE(logger, kInitialize, u"ENTER");

  TRACE_COMMENT("CreateButtonControllerLogger");
  ZekoButtonControllerLogger* controllerLogger = nullptr;
  {
    std::lock_guard lock(partsMutex_);
    if (!controllerLogger_) {
      controllerLogger_ = std::make_unique<ZekoButtonControllerLogger>(&app_);
      controllerLogger_->SetLogLevel(2);
    }
    controllerLogger = controllerLogger_.get();
  }

  TRACE_COMMENT("CreateButtonController");
  if (slot_.Empty()) {
    IButtonController* created = ButtonControllerFactory::CreateButtonController(controllerLogger);
    if (created == nullptr) {
      return false;
    }
    slot_.Install(created);
  }

  try {
    eventSink_.reset(new ZekoButtonControllerNotifySink(app_));
  } catch (...) {
    TRACE_ERROR(0, "Exception in creating ButtonControllerNotifySink");
  }
  if (!eventSink_) {
    ADAPTER_REPORT_ERROR(logger, kInitialize, "Failed to create notify sink for ButtonController", 0);
    return false;
  }

  TRACE_COMMENT("Open ButtonController.");
  ZekoButtonControllerNotifySink* sink = eventSink_.get();
  // The held-back registration reply goes out before the lock is given up, so that it reaches the
  // browser ahead of the replies to requests that came after it and waited for the open.
  return slot_.Use([this, sink, &logger](IButtonController* controller) {
    const auto result =
        controller != nullptr ? ResultCode(controller->Open(sink)) : ResultCode(ButtonControllerResult::DeviceNotOpen);
    if (result != 0) {
      ADAPTER_REPORT_ERROR(logger, kInitialize, "Failed to open ButtonController", result);
      return false;
    }
    app_.Events().RememberDeviceName();
    ADAPTER_LOG_INFO(logger, kInitialize, u"ButtonController successfully initialized.");
    ADAPTER_LOG_TRACE(logger, kInitialize, u"EXIT");
    app_.ControllerOpened();
    return true;
  });
}

void ButtonControllerThread::closeButtonController() {
  TRACE_SCOPE_EXIT("closeButtonController", "Exit closeButtonController.");
  ADAPTER_LOG_TRACE(app_.Logger(), kClose, u"ENTER");
  runtime::ContainExceptions("closing goes on to release the controller whatever happens",
                             [this] { app_.ControllerClosing(); });
  ReleaseController(true);
}

void ButtonControllerThread::ReleaseController(bool closeFirst) noexcept {
  runtime::ContainExceptions("releasing goes on regardless; the process is on its way out", [this, closeFirst] {
    // Withdrawn first: from here on, requests are answered as if there were no controller.
    if (IButtonController* controller = slot_.Withdraw(); controller != nullptr) {
      if (closeFirst) {
        controller->Close();
      }
      ButtonControllerFactory::DeleteButtonController(controller);
    }
    // The sink and the logger outlive the controller they were handed to.
    eventSink_.reset();
    std::lock_guard lock(partsMutex_);
    controllerLogger_.reset();
  });
}

}  // namespace adapter
