/*
 * Declares the receiver for the controller library's button, device, audio and error
 * notifications. It keeps no state besides a reference to the application, whose device events do
 * the actual work.
 */
#pragma once

#include "buttoncontroller/IControlNotifySink.h"

namespace adapter {

class ZekoTalkWandWebAdapterApp;

// The sink handed to the controller's Open: passes each device report on to the application's
// device events.
class ZekoButtonControllerNotifySink final : public Zelcor::Capture::Internal::IControlNotifySink {
 public:
  using ButtonCode = Zelcor::Capture::Internal::ButtonCode;
  using ButtonSource = Zelcor::Capture::Internal::ButtonSource;
  using AudioDeviceKind = Zelcor::Capture::Internal::AudioDeviceKind;

  explicit ZekoButtonControllerNotifySink(ZekoTalkWandWebAdapterApp& app) : app_(app) {}

  void OnButtonPressed(ButtonCode button, ButtonSource source) override;
  void OnButtonReleased(ButtonCode button, ButtonSource source) override;
  void OnBarCodeScanned(const char16_t* barcode) override;
  void OnError(std::int32_t code) override;
  void OnDeviceAdded(ButtonSource source) override;
  void OnDeviceRemoved(ButtonSource source) override;
  void OnDefaultAudioDeviceChanged(AudioDeviceKind kind) override;

 private:
  // Not owned: the application must outlive every call the library can still make on this sink.
  ZekoTalkWandWebAdapterApp& app_;
};

}  // namespace adapter
