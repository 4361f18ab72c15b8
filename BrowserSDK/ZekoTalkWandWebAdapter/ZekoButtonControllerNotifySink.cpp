/*
 * Forwards the controller library's notifications to the application's device events. Each
 * forwarded call runs inside an exception boundary, because the caller is a thread of the library
 * that must not see an exception. The work is done on that calling thread; nothing is queued here.
 */
#include "ZekoTalkWandWebAdapter/ZekoButtonControllerNotifySink.h"

#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/ErrorBoundary.h"

namespace adapter {

namespace {

constexpr const char* kSinkBoundary = "a sink call must not throw into the library's notification thread";

}  // namespace

void ZekoButtonControllerNotifySink::OnButtonPressed(ButtonCode button, ButtonSource source) {
  // The last argument tells the two button events apart: 0 for pressed, 1 for released.
  runtime::ContainExceptions(kSinkBoundary, [&] { app_.Events().ButtonEvent(button, source, 0); });
}

void ZekoButtonControllerNotifySink::OnButtonReleased(ButtonCode button, ButtonSource source) {
  runtime::ContainExceptions(kSinkBoundary, [&] { app_.Events().ButtonEvent(button, source, 1); });
}

// Scans are ignored; the override exists to complete the interface.
void ZekoButtonControllerNotifySink::OnBarCodeScanned(const char16_t* /*barcode*/) {}

void ZekoButtonControllerNotifySink::OnError(std::int32_t code) {
  runtime::ContainExceptions(kSinkBoundary, [&] { app_.Events().OnError(code); });
}

void ZekoButtonControllerNotifySink::OnDeviceAdded(ButtonSource /*source*/) {
  // The source is not passed on, so the event does not say which device it was.
  runtime::ContainExceptions(kSinkBoundary, [&] { app_.Events().OnDeviceAdded(); });
}

void ZekoButtonControllerNotifySink::OnDeviceRemoved(ButtonSource /*source*/) {
  runtime::ContainExceptions(kSinkBoundary, [&] { app_.Events().OnDeviceRemoved(); });
}

void ZekoButtonControllerNotifySink::OnDefaultAudioDeviceChanged(AudioDeviceKind kind) {
  runtime::ContainExceptions(kSinkBoundary, [&] { app_.Events().OnDefaultAudioDeviceChanged(kind); });
}

}  // namespace adapter
