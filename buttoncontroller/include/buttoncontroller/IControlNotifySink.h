#pragma once

#include <cstdint>

#include "buttoncontroller/ButtonControllerTypes.h"

namespace Zelcor::Capture::Internal {

// Receiver of device events, implemented by the host and handed to IButtonController::Open.
//
// The order of the virtual operations is part of the binary contract with the separately built
// library: add nothing in between and do not reorder.
//
// Every call arrives on the library's notification thread, never on the thread that called the
// controller, at any time between Open and DeleteButtonController. The host owns the sink and keeps
// it alive until DeleteButtonController has returned; the library never destroys it. Return values
// are not used, so every operation returns nothing.
class IControlNotifySink {
 public:
  virtual ~IControlNotifySink() = default;

  // A button went down.
  virtual void OnButtonPressed(ButtonCode button, ButtonSource source) = 0;

  // A button came up.
  virtual void OnButtonReleased(ButtonCode button, ButtonSource source) = 0;

  // The device delivered a barcode. The text is valid only during the call (copy what you keep);
  // null when the barcode could not be read.
  virtual void OnBarCodeScanned(const char16_t* barcode) = 0;

  // The notification machinery failed. Code 1: the notification window could not be created.
  virtual void OnError(std::int32_t code) = 0;

  // A control device was plugged in. Optional: does nothing unless overridden.
  virtual void OnDeviceAdded(ButtonSource /*source*/) {}

  // A control device was unplugged. Optional: does nothing unless overridden.
  virtual void OnDeviceRemoved(ButtonSource /*source*/) {}

  // A default audio device changed. Optional: does nothing unless overridden.
  virtual void OnDefaultAudioDeviceChanged(AudioDeviceKind /*kind*/) {}
};

}  // namespace Zelcor::Capture::Internal
