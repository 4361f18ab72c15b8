#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <json/value.h>

#include "ZekoTalkWandWebAdapter/ButtonControllerSlot.h"
#include "buttoncontroller/IButtonController.h"

namespace adapter {

class ILogger;

// The browser's device commands, carried out through the controller; each turns the outcome
// into the reply's "errorCode" and logs it. Without a controller every command answers 25.
// Each command holds the controller's lock for the whole of its use of the controller.
class DeviceCommands {
 public:
  using IButtonController = Zelcor::Capture::Internal::IButtonController;
  using VexaXAudioLEDState = Zelcor::Capture::Internal::VexaXAudioLEDState;

  static constexpr std::int32_t kDeviceNotOpen = 25;
  static constexpr std::int32_t kInvalidArgument = 2;

  DeviceCommands(ILogger& logger, ButtonControllerSlot& slot) : logger_(logger), slot_(slot) {}

  void Activate(Json::Value& reply);
  void Deactivate(Json::Value& reply);
  void ActivatePrevious(Json::Value& reply);
  // False: no preferred device was activated, the caller runs ActivatePrevious on the reply.
  bool ActivatePreferred(Json::Value& reply);
  void SetLedState(Json::Value& reply);
  void GetDeviceName(Json::Value& reply);
  // True when the name could be composed (it may be empty): vendor prefix and device name.
  bool GetNameOfDevice(std::u16string& name);
  // The LED state for a browser value 0..10 and its name; nullopt above 10.
  std::optional<VexaXAudioLEDState> mapLedState(std::uint32_t value, const char16_t** stateName);

  // "Zelcor ", "Olympus ", "Philips ", "Grundig " or nothing, by USB vendor value.
  static const char16_t* VendorPrefix(std::int32_t vendorId);
  // The browser's "newValue": nullopt for anything that is not a usable LED value.
  static std::optional<std::uint32_t> ReadNewValue(const Json::Value& reply);

 private:
  struct SimpleCommand;
  void RunSimpleCommand(const SimpleCommand& command, Json::Value& reply);
  // The commands' work with the lock held; controller may be null.
  void RunSimpleCommandOn(IButtonController* controller, const SimpleCommand& command, Json::Value& reply);
  bool ActivatePreferredOn(IButtonController* controller, Json::Value& reply);
  void SetLedStateOn(IButtonController* controller, Json::Value& reply);
  bool GetNameOfDeviceOn(IButtonController* controller, std::u16string& name);
  // What a command logs for an exception from the controller.
  struct ExceptionTexts {
    const char16_t* function;
    const char16_t* classLabel;  // of the line for a standard exception
    std::int32_t standardLineCode;
    const char16_t* unknownLog;
    const char* unknownLine;
  };
  void ReportDeviceNotOpen(Json::Value& reply, const char16_t* function);
  // Only inside a catch block: logs the exception being handled.
  void ReportCurrentException(const ExceptionTexts& texts);

  ILogger& logger_;
  ButtonControllerSlot& slot_;
};

}  // namespace adapter
