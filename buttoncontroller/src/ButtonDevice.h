#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "buttoncontroller/ButtonControllerTypes.h"
#include "buttoncontroller/IButtonController.h"
#include "buttoncontroller/IControlNotifySink.h"
#include "runtime/MessageQueue.h"
#include "vexacontroldrv/VexaControlDevice.h"

namespace Zelcor::Capture::Internal {

class ButtonDeviceNotifyHandler;
class ZeKoLogger;

// One control device as the controller sees it: wraps the control-driver object, sends every
// command, turns driver results into controller results, and forwards the events that the
// notification thread decodes to the host's sink. Takes no lock of its own: the controller
// serialises the host-facing operations, and the event entry points run on the notification
// thread only.
class ButtonDevice {
 public:
  // controlDevice may be null: Open then creates one.
  ButtonDevice(IButtonController* controller, ZeKoLogger* logger, std::unique_ptr<VexaControlDevice> controlDevice);
  ButtonDevice(const ButtonDevice&) = delete;
  ButtonDevice& operator=(const ButtonDevice&) = delete;
  // Stops the notification thread, then deletes the driver object; sends no command.
  virtual ~ButtonDevice();

  // Host-facing operations (called by the controller).
  std::int32_t Open(IControlNotifySink* sink);
  std::int32_t Close();
  std::int32_t IsClosed() const { return closed_; }
  std::int32_t GetDeviceName(std::u16string& deviceName);
  std::int32_t GetVendorID(std::int32_t& vendorId);
  std::int32_t GetProductID(std::int32_t& productId);
  std::int32_t GetFirmwareVersion(std::u16string& firmwareVersion);
  std::int32_t GetSerialNumber(std::u16string& serialNumber);
  std::int32_t GetExtendedDeviceInfo(std::u16string& deviceName, std::u16string& deviceIdentifier,
                                     std::u16string& firmwareVersion);
  std::int32_t SetLEDState(std::int32_t state);
  std::int32_t SetDeviceParam(DeviceParam param, bool value);
  std::int32_t GetDeviceParam(DeviceParam param, bool* value);
  std::int32_t Remap(std::int32_t button, bool value);
  // Asks whether a device of group is connected. The flags are set only when the driver
  // answered (result 0) or reported that nothing of the group is there (622, result 0).
  std::uint32_t IsDeviceGroupConnected(std::uint32_t group, bool& connected, bool& answered);

  // Driver-facing helpers.
  std::uint32_t SendControlCommand(std::uint32_t command, std::uint32_t flags, void* parameters);
  runtime::HWND NotifyWindow() const { return notifyWindow_; }
  // One MCI_INFO text into buffer, one MCI_STATUS item into word (set only on success).
  std::uint32_t ReadInfoText(std::uint32_t flags, char* buffer, std::uint32_t size);
  std::uint32_t ReadStatusItem(std::uint32_t item, std::uintptr_t& word);
  std::uintptr_t Callback() const { return reinterpret_cast<std::uintptr_t>(notifyWindow_); }

  // Narrow driver or library text (maxLength = its buffer size, terminator included) to a wide
  // text. Fails for a null or unterminated text; an empty text succeeds and leaves output as it
  // was.
  static bool ConvertText(const char* text, std::size_t maxLength, std::u16string& output);

  // Event entry points, called on the notification thread.
  void OnStopPressed(ButtonSource source);
  void OnStopReleased(ButtonSource source);
  void OnRecordPressed(ButtonSource source);
  void OnRecordReleased(ButtonSource source);
  void OnPlayPressed(ButtonSource source);
  void OnPlayReleased(ButtonSource source);
  void OnPSTogglePressed(ButtonSource source);
  void OnPSToggleReleased(ButtonSource source);
  void OnTriggerPressed(ButtonSource source);
  void OnTriggerReleased(ButtonSource source);
  void OnInstructionPressed(ButtonSource source);
  void OnInstructionReleased(ButtonSource source);
  void OnInsertPressed(ButtonSource source);
  void OnInsertReleased(ButtonSource source);
  void OnEOLPressed(ButtonSource source);
  void OnEOLReleased(ButtonSource source);
  void OnFastRewindPressed(ButtonSource source);
  void OnFastRewindReleased(ButtonSource source);
  void OnFastForwardPressed(ButtonSource source);
  void OnFastForwardReleased(ButtonSource source);
  void OnCmdPressed(ButtonSource source);
  void OnCmdReleased(ButtonSource source);
  void OnFunction1Pressed(ButtonSource source);
  void OnFunction1Released(ButtonSource source);
  void OnFunction2Pressed(ButtonSource source);
  void OnFunction2Released(ButtonSource source);
  void OnFunction3Pressed(ButtonSource source);
  void OnFunction3Released(ButtonSource source);
  void OnFunction4Pressed(ButtonSource source);
  void OnFunction4Released(ButtonSource source);
  void OnSmart1Pressed(ButtonSource source);
  void OnSmart1Released(ButtonSource source);
  void OnSmart2Pressed(ButtonSource source);
  void OnSmart2Released(ButtonSource source);
  void OnBarCodeScanned();
  void OnDeviceAdded(ButtonSource source);
  void OnDeviceRemoved(ButtonSource source);
  void OnDefaultAudioDeviceChanged(AudioDeviceKind kind);
  // The driver asks for the control device to be made active again.
  void Reactivate();
  void OnError(std::int32_t code);

 private:
  std::uint32_t ReadDeviceConfiguration();
  std::uint32_t SetDisplayState(std::uint32_t displayState);
  std::uint32_t SetExtendedParameter(std::uint32_t flags, std::uint32_t value);
  std::uint32_t SetDirectRecordSupport(bool on);
  std::int32_t MapDriverError(std::uint32_t driverError, const char16_t* functionName);
  void Pressed(ButtonCode button, ButtonSource source);
  void Released(ButtonCode button, ButtonSource source);
  void Info(const std::u16string& text, const char16_t* functionName, std::int32_t line);
  void Error(const std::u16string& text, const char16_t* functionName, std::int32_t line);

  IButtonController* controller_;
  // Written by Open on the caller's thread, read by the events on the notification thread.
  std::atomic<IControlNotifySink*> sink_{nullptr};
  ZeKoLogger* logger_;
  std::unique_ptr<ButtonDeviceNotifyHandler> notifyHandler_;
  std::uint32_t deviceId_ = 0;
  std::unique_ptr<VexaControlDevice> controlDevice_;
  runtime::HWND notifyWindow_ = nullptr;
  std::map<DeviceParam, bool> parameters_;
  std::int32_t closed_ = 1;
};

}  // namespace Zelcor::Capture::Internal
