/*
 * Runs a hidden message window on a thread of its own and turns the driver messages posted to it
 * into calls on the owning ButtonDevice. StartUpThread starts the thread and waits on a semaphore
 * until the window exists or its creation has failed, then hands the window handle to the caller.
 * The window procedure finds its handler through the window's user data, and the handler splits
 * lParam into a command and a source before calling the device. ShutDownThread posts WM_QUIT to
 * end the message loop, after which the thread destroys its own window. Starting and stopping
 * share one lock; the thread procedure does not take it.
 */
#include "ButtonDeviceNotifyHandler.h"

#include <chrono>
#include <exception>
#include <string>

#include "ButtonDevice.h"
#include "ZeKoFunctionTrace.h"
#include "ZeKoLogger.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/LastError.h"
#include "vexacontroldrv/VexaControlDevice.h"

namespace Zelcor::Capture::Internal {

namespace {

constexpr const char16_t* kClass = u"ButtonDeviceNotifyHandler";
constexpr const char16_t* kModule = u"ZeKoButton";
constexpr const char16_t* kWindowClassName = u"BCNotifyHandlerWindowClass";
constexpr const char16_t* kWindowName = u"BCNotifyHandlerWindow";

// Upper bound for one StartUpThread call's wait, during which lock_ stays held, so a concurrent
// ShutDownThread can be blocked this long.
constexpr std::chrono::milliseconds kStartTimeout{6000};
constexpr std::chrono::milliseconds kShutDownTimeout{6000};

using ButtonOperation = void (ButtonDevice::*)(ButtonSource);

// Ties a driver command number to the text written to the log and the ButtonDevice member to call.
// Supporting another button command takes one more table row and no change to the dispatch.
struct ButtonCommand {
  std::uint16_t command;
  const char16_t* name;
  ButtonOperation operation;
};

// Driver button commands; 24 to 29 are second codes of Stop, Play and Record.
constexpr ButtonCommand kButtonCommands[] = {
    {2, u"OnStopPressed", &ButtonDevice::OnStopPressed},
    {3, u"OnStopReleased", &ButtonDevice::OnStopReleased},
    {4, u"OnPlayPressed", &ButtonDevice::OnPlayPressed},
    {5, u"OnPlayReleased", &ButtonDevice::OnPlayReleased},
    {6, u"OnRecordPressed", &ButtonDevice::OnRecordPressed},
    {7, u"OnRecordReleased", &ButtonDevice::OnRecordReleased},
    {8, u"OnInsertPressed", &ButtonDevice::OnInsertPressed},
    {9, u"OnInsertReleased", &ButtonDevice::OnInsertReleased},
    {10, u"OnEOLPressed", &ButtonDevice::OnEOLPressed},
    {11, u"OnEOLReleased", &ButtonDevice::OnEOLReleased},
    {12, u"OnFastRewindPressed", &ButtonDevice::OnFastRewindPressed},
    {13, u"OnFastRewindReleased", &ButtonDevice::OnFastRewindReleased},
    {14, u"OnFastForwardPressed", &ButtonDevice::OnFastForwardPressed},
    {15, u"OnFastForwardReleased", &ButtonDevice::OnFastForwardReleased},
    {18, u"OnCmdPressed", &ButtonDevice::OnCmdPressed},
    {19, u"OnCmdReleased", &ButtonDevice::OnCmdReleased},
    {20, u"OnPSTogglePressed", &ButtonDevice::OnPSTogglePressed},
    {21, u"OnPSToggleReleased", &ButtonDevice::OnPSToggleReleased},
    {22, u"OnTriggerPressed", &ButtonDevice::OnTriggerPressed},
    {23, u"OnTriggerReleased", &ButtonDevice::OnTriggerReleased},
    {24, u"OnStopPressed", &ButtonDevice::OnStopPressed},
    {25, u"OnStopReleased", &ButtonDevice::OnStopReleased},
    {26, u"OnPlayPressed", &ButtonDevice::OnPlayPressed},
    {27, u"OnPlayReleased", &ButtonDevice::OnPlayReleased},
    {28, u"OnRecordPressed", &ButtonDevice::OnRecordPressed},
    {29, u"OnRecordReleased", &ButtonDevice::OnRecordReleased},
    {42, u"OnInstructionPressed", &ButtonDevice::OnInstructionPressed},
    {43, u"OnInstructionReleased", &ButtonDevice::OnInstructionReleased},
    {44, u"OnFunction1Pressed", &ButtonDevice::OnFunction1Pressed},
    {45, u"OnFunction1Released", &ButtonDevice::OnFunction1Released},
    {46, u"OnFunction2Pressed", &ButtonDevice::OnFunction2Pressed},
    {47, u"OnFunction2Released", &ButtonDevice::OnFunction2Released},
    {48, u"OnFunction3Pressed", &ButtonDevice::OnFunction3Pressed},
    {49, u"OnFunction3Released", &ButtonDevice::OnFunction3Released},
    {50, u"OnFunction4Pressed", &ButtonDevice::OnFunction4Pressed},
    {51, u"OnFunction4Released", &ButtonDevice::OnFunction4Released},
    {52, u"OnSmart1Pressed", &ButtonDevice::OnSmart1Pressed},
    {53, u"OnSmart1Released", &ButtonDevice::OnSmart1Released},
    {54, u"OnSmart2Pressed", &ButtonDevice::OnSmart2Pressed},
    {55, u"OnSmart2Released", &ButtonDevice::OnSmart2Released},
};

// Control-event commands.
constexpr std::uint16_t kDeviceAdded = 1;
constexpr std::uint16_t kDeviceRemoved = 2;
constexpr std::uint16_t kDefaultAudioDeviceChanged = 3;

// The low 16 bits of lParam carry the command: 0x00030004 gives 4.
std::uint16_t Command(runtime::LPARAM lParam) {
  return static_cast<std::uint16_t>(static_cast<std::uintptr_t>(lParam) & 0xFFFFU);
}

// The high 16 bits carry the source: 0x00030004 gives 3. Converting to unsigned before the shift
// keeps a negative lParam from dragging sign bits along.
std::uint16_t SourceWord(runtime::LPARAM lParam) {
  return static_cast<std::uint16_t>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFFU);
}

// The host knows sources 0 to 2 only; an unknown source word counts as the microphone.
ButtonSource SourceOf(std::uint16_t sourceWord) {
  // Driver numbering differs from the host's: word 2 is the foot control and 3 the mobile device,
  // while 0, 1 or 5, for instance, end up as Microphone.
  switch (sourceWord) {
    case 2:
      return ButtonSource::FootControl;
    case 3:
      return ButtonSource::Mobile;
    default:
      return ButtonSource::Microphone;
  }
}

// For the audio-change event the source word selects a kind of audio device instead of a button
// source: 5 gives Other, every other value gives Recording.
AudioDeviceKind AudioKindOf(std::uint16_t sourceWord) {
  return sourceWord == 5 ? AudioDeviceKind::Other : AudioDeviceKind::Recording;
}

std::u16string Decimal(long long value) {
  return ZeKoLogger::Decimal(value);
}

}  // namespace

// Starts no thread; that waits for StartUpThread. The device pointer is kept without ownership and
// is used from the notification thread, so the device must outlive that thread.
ButtonDeviceNotifyHandler::ButtonDeviceNotifyHandler(ButtonDevice* device, ZeKoLogger* deviceLogger)
    : device_(device), logger_(std::make_unique<ZeKoLogger>(kModule, deviceLogger)) {
  ZeKoFunctionTrace trace(logger_.get(), kClass, u"ButtonDeviceNotifyHandler", __LINE__);
}

// Destructors are noexcept by default, so an exception escaping from the trace or the shutdown
// would terminate the process; the boundary stops it here.
ButtonDeviceNotifyHandler::~ButtonDeviceNotifyHandler() {
  runtime::ContainExceptions("stopping the notification thread must not throw out of the destructor", [this] {
    ZeKoFunctionTrace trace(logger_.get(), kClass, u"~ButtonDeviceNotifyHandler", __LINE__);
    ShutDownThread();
  });
}

// Writes the message only if the logger's level is at least the given one, so level 0 messages
// need the least verbosity and level 3 messages the most.
void ButtonDeviceNotifyHandler::LogDirect(std::int32_t level, const char16_t* message, const char16_t* functionName,
                                          std::int32_t line) {
  if (logger_->GetLogLevel() >= level) {
    logger_->Log(level, kModule, message, kClass, functionName, line);
  }
}

// Returns the window that the driver should notify, or null if the semaphore, the thread or the
// window could not be created or the wait timed out.
runtime::HWND ButtonDeviceNotifyHandler::StartUpThread() {
  ZeKoFunctionTrace trace(logger_.get(), kClass, u"StartUpThread", __LINE__);
  std::lock_guard lock(lock_);
  // One thread per handler: after a failed start, callers get whatever window it made.
  if (thread_.Started()) {
    return window_.load();
  }
  // A semaphore left over from an attempt whose thread did not start is reused. It begins at count
  // 0, so the wait below blocks until the thread releases it.
  if (!startSignal_) {
    try {
      startSignal_ = std::make_shared<runtime::Semaphore>(0);
    } catch (const std::exception&) {
      logger_->Error((u"Create semaphore failed. Error code = " + Decimal(runtime::GetLastError())).c_str(), kClass,
                     u"StartUpThread", __LINE__);
      return nullptr;
    }
  }
  threadId_ = 0;
  // The thread gets its own reference. If the wait times out and startSignal_ is reset, a late
  // Release still reaches a live semaphore.
  std::shared_ptr<runtime::Semaphore> startSignal = startSignal_;
  if (!thread_.Start([this, startSignal]() { return ThreadProc(this, startSignal); })) {
    logger_->Error(u"Failed to create thread.", kClass, u"StartUpThread", __LINE__);
    return nullptr;
  }
  // ShutDownThread needs this id to address WM_QUIT to the thread.
  threadId_ = thread_.Id();
  // A successful wait only means that the thread has finished its attempt to create the window;
  // window_ is still null if that attempt failed.
  if (!startSignal_->Wait(kStartTimeout)) {
    logger_->Error(u"Wait timeout reached.", kClass, u"StartUpThread", __LINE__);
    // Dropping the semaphore keeps a late Release from leaving a count behind that would end a
    // later start's wait too early. The thread itself goes on running, so a later call can still
    // pick up its window.
    startSignal_.reset();
    return nullptr;
  }
  return window_.load();
}

// Asks the thread to leave its message loop and waits up to kShutDownTimeout for it to end. Does
// nothing further if no thread was started or the message cannot be posted.
void ButtonDeviceNotifyHandler::ShutDownThread() {
  ZeKoFunctionTrace trace(logger_.get(), kClass, u"ShutDownThread", __LINE__);
  std::lock_guard lock(lock_);
  if (!thread_.Started() || !runtime::PostThreadMessage(threadId_, runtime::WM_QUIT, 0, 0)) {
    return;
  }
  if (thread_.WaitFor(kShutDownTimeout)) {
    // A fresh thread object lets StartUpThread start again. After a timeout the old object is
    // kept, so no second thread is started beside one that may still be running.
    thread_ = runtime::Thread();
    return;
  }
  if (logger_->GetLogLevel() > 0) {
    LogDirect(1, u"Timeout occurred waiting for a thread.", u"ShutDownThread", __LINE__);
  }
}

// Thread body: creates the window, signals the starter, pumps messages until WM_QUIT and cleans
// up. Returns 0 after a normal end and kFailed if the window could not be created or an exception
// was contained.
std::uint32_t ButtonDeviceNotifyHandler::ThreadProc(ButtonDeviceNotifyHandler* handler,
                                                    const std::shared_ptr<runtime::Semaphore>& startSignal) noexcept {
  constexpr auto kFailed = static_cast<std::uint32_t>(-1);
  if (handler == nullptr) {
    return kFailed;
  }
  constexpr const char* kBoundary = "the notification thread must not end the process with an exception";
  return runtime::ContainExceptionsOr(kBoundary, kFailed, [handler, &startSignal]() -> std::uint32_t {
    // The window has to be created here and not in StartUpThread, because a window's messages go
    // to the queue of the thread that created it.
    if (!handler->CreateNotifyWindow()) {
      // The starter learns of the failure from the missing window.
      startSignal->Release(1);
      handler->LogDirect(0, u"Failed to create notify window.", u"ThreadProc", __LINE__);
      // Runs after the signal, so StartUpThread may already have returned null when the device
      // hears of the error.
      handler->device_->OnError(1);
      return kFailed;
    }
    // Must follow the store to window_ in CreateNotifyWindow, since StartUpThread reads the handle
    // as soon as it wakes.
    startSignal->Release(1);

    runtime::MSG message;
    // GetMessage returns 0 for WM_QUIT and a negative value on error; both end the loop.
    while (runtime::GetMessage(&message) > 0) {
      runtime::DispatchMessage(&message);
    }

    const runtime::HWND window = handler->window_.load();
    // Only the creating thread may destroy a window, so this happens here and not in
    // ShutDownThread.
    if (window != nullptr && runtime::IsWindow(window)) {
      runtime::DestroyWindow(window);
    }
    // Without this, CreateNotifyWindow would take the destroyed window for a usable one on the
    // next start.
    handler->window_.store(nullptr);
    return 0;
  });
}

// Registers the window class if needed and creates the window, returning true once window_ holds a
// handle. classAtom_ serves as a flag here: it becomes 1 when this handler registered the class
// and stays 0 when the class already existed.
bool ButtonDeviceNotifyHandler::CreateNotifyWindow() {
  if (classAtom_ == 0) {
    runtime::WNDCLASS windowClass;
    windowClass.lpfnWndProc = &NotifyHandlerWndProc;
    windowClass.lpszClassName = kWindowClassName;
    if (runtime::RegisterClass(windowClass)) {
      classAtom_ = 1;
    } else if (runtime::GetLastError() != runtime::ERROR_CLASS_ALREADY_EXISTS) {
      // Another handler of the process registering the class first is fine.
      LogDirect(0, u"Failed to register WNDCLASS class", u"CreateNotifyWindow", __LINE__);
      return false;
    }
  }
  if (window_.load() != nullptr) {
    return true;
  }
  // Passing this as the creation parameter is how WM_CREATE learns which handler the window
  // belongs to.
  const runtime::HWND window = runtime::CreateWindow(kWindowClassName, kWindowName, this);
  if (window == nullptr) {
    LogDirect(0, u"Failed to create notify window", u"CreateNotifyWindow", __LINE__);
    return false;
  }
  window_.store(window);
  return true;
}

// Static because the window system calls it without an object. Messages from WM_VEXA_BUTTON_EVENT
// to WM_VEXA_DEVICE_EVENT go to the handler, and the rest except WM_CREATE get default processing.
runtime::LRESULT ButtonDeviceNotifyHandler::NotifyHandlerWndProc(runtime::HWND window, runtime::UINT message,
                                                                 runtime::WPARAM wParam, runtime::LPARAM lParam) {
  constexpr const char* kBoundary = "nothing thrown while handling a driver message may leave the window procedure";
  return runtime::ContainExceptionsOr(kBoundary, runtime::LRESULT{0}, [=]() -> runtime::LRESULT {
    if (message == runtime::WM_CREATE) {
      const auto* create = reinterpret_cast<const runtime::CREATESTRUCT*>(lParam);
      auto* handler = create != nullptr ? static_cast<ButtonDeviceNotifyHandler*>(create->lpCreateParams) : nullptr;
      if (handler == nullptr) {
        // Returning -1 from WM_CREATE makes the window creation fail, so CreateNotifyWindow gets a
        // null handle.
        return -1;
      }
      runtime::SetWindowLongPtr(window, runtime::GWLP_USERDATA, reinterpret_cast<std::intptr_t>(handler));
      return 0;
    }
    if (message < WM_VEXA_BUTTON_EVENT || message > WM_VEXA_DEVICE_EVENT) {
      return runtime::DefWindowProc(window, message, wParam, lParam);
    }
    auto* handler =
        reinterpret_cast<ButtonDeviceNotifyHandler*>(runtime::GetWindowLongPtr(window, runtime::GWLP_USERDATA));
    if (handler == nullptr) {
      return 0;
    }
    // The level is checked before the text is built, which spares the string work for each message
    // when detailed logging is off.
    if (handler->logger_->GetLogLevel() > 2) {
      const std::u16string text = u"Message '" + Decimal(message) + u"', wParam '" +
                                  ZeKoLogger::DecimalUnsigned(wParam) + u"', lParam '" + Decimal(lParam) + u"'; ";
      handler->LogDirect(3, text.c_str(), u"NotifyHandlerWndProc", __LINE__);
    }
    // An exception thrown by the device ends only the current event; the message loop carries on
    // with the next one.
    runtime::ContainExceptions(kBoundary, [=] {
      switch (message) {
        case WM_VEXA_BUTTON_EVENT:
          handler->OnDeviceEvent(wParam, lParam);
          break;
        case WM_VEXA_BARCODE_READY:
          handler->device_->OnBarCodeScanned();
          break;
        case WM_VEXA_REACTIVATE:
          handler->device_->Reactivate();
          break;
        // The range check above has already run, so this takes every remaining id up to and
        // including WM_VEXA_DEVICE_EVENT.
        default:
          handler->OnControlEvent(wParam, lParam);
          break;
      }
    });
    return 0;
  });
}

// Looks up the command in kButtonCommands and calls the matching device method with the decoded
// source. For lParam 131098 (0x0002001A) the command is 26 and the source word 2, so OnPlayPressed
// runs with FootControl. A command without a row, such as 16, is ignored.
runtime::LRESULT ButtonDeviceNotifyHandler::OnDeviceEvent(runtime::WPARAM /*wParam*/, runtime::LPARAM lParam) {
  const std::uint16_t command = Command(lParam);
  const std::uint16_t sourceWord = SourceWord(lParam);
  if (logger_->GetLogLevel() > 2) {
    // The text has no closing quote after the source.
    const std::u16string text =
        u"lParam '" + Decimal(lParam) + u"', source '" + Decimal(sourceWord) + u", command '" + Decimal(command) + u"'";
    LogDirect(3, text.c_str(), u"OnDeviceEvent", __LINE__);
  }
  const ButtonSource source = SourceOf(sourceWord);
  for (const ButtonCommand& entry : kButtonCommands) {
    if (entry.command == command) {
      LogDirect(2, entry.name, u"OnDeviceEvent", __LINE__);
      (device_->*entry.operation)(source);
      // Command numbers are unique in the table, so the first match is the only one.
      break;
    }
  }
  return 0;
}

// Handles device arrival, device removal and a changed default audio device; other commands are
// ignored.
runtime::LRESULT ButtonDeviceNotifyHandler::OnControlEvent(runtime::WPARAM /*wParam*/, runtime::LPARAM lParam) {
  const std::uint16_t command = Command(lParam);
  const std::uint16_t sourceWord = SourceWord(lParam);
  if (logger_->GetLogLevel() > 2) {
    const std::u16string text =
        u"lParam = " + Decimal(lParam) + u", Command = " + Decimal(command) + u", Source = " + Decimal(sourceWord);
    LogDirect(3, text.c_str(), u"OnControlEvent", __LINE__);
  }
  const ButtonSource source = SourceOf(sourceWord);
  switch (command) {
    case kDeviceAdded:
      LogDirect(2, u"OnDeviceAdded", u"OnControlEvent", __LINE__);
      device_->OnDeviceAdded(source);
      break;
    case kDeviceRemoved:
      LogDirect(2, u"OnDeviceRemoved", u"OnControlEvent", __LINE__);
      device_->OnDeviceRemoved(source);
      break;
    case kDefaultAudioDeviceChanged:
      LogDirect(2, u"OnDefaultAudioDeviceChanged", u"OnControlEvent", __LINE__);
      // Uses the raw word, not the mapped source, which would have turned 5 into Microphone. With
      // lParam 0x00050003 the command is 3 and the kind is Other.
      device_->OnDefaultAudioDeviceChanged(AudioKindOf(sourceWord));
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace Zelcor::Capture::Internal
