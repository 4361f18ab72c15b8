#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "buttoncontroller/IButtonController.h"

namespace adapter {

class ZekoTalkWandWebAdapterApp;

// Turns what the device reports (buttons, arrival, removal, default audio device) into messages
// for the registered browser sender, queued behind the replies so that both keep their order.
// Runs on the library's notification thread, and on the notify-window thread for session changes.
class DeviceEvents {
 public:
  using ButtonCode = Zelcor::Capture::Internal::ButtonCode;
  using ButtonSource = Zelcor::Capture::Internal::ButtonSource;
  using AudioDeviceKind = Zelcor::Capture::Internal::AudioDeviceKind;

  static constexpr std::int32_t kDeviceConnected = 0;
  static constexpr std::int32_t kDeviceDisconnected = 1;

  explicit DeviceEvents(ZekoTalkWandWebAdapterApp& app) : app_(app) {}

  // released: 0 for a press, 1 for a release. Returns 0.
  std::int32_t ButtonEvent(ButtonCode button, ButtonSource source, std::int32_t released);
  // The browser's event code, or -1 for a button it does not know.
  std::int32_t mapButtonControllerEvent(ButtonCode button, ButtonSource source, std::int32_t released);
  void OnError(std::int32_t code);
  void OnDeviceAdded();
  void OnDeviceRemoved();
  void OnDefaultAudioDeviceChanged(AudioDeviceKind kind);

  // Reads the device name into the last known device name (after the controller opened).
  bool RememberDeviceName();
  std::u16string LastKnownDeviceName();

  static const char16_t* ButtonName(ButtonCode button);
  static const char16_t* SourceName(ButtonSource source);

 private:
  // Reads the device name into name and, when it could be read, into the last known one.
  bool ReadAndRememberDeviceName(std::u16string& name);
  void SendDeviceChanged(std::int32_t code, const std::u16string& name, const char16_t* function);

  ZekoTalkWandWebAdapterApp& app_;
  // Written by the notification thread, the notify-window thread and the controller thread.
  std::mutex nameMutex_;
  std::u16string lastKnownDeviceName_;
};

}  // namespace adapter
