/*
 * Carries out browser commands on a button controller and writes the outcomes into JSON replies.
 * Commands reach the controller through slot_.Use, which passes it, or null, to the matching
 * method whose name ends in On. Activate, Deactivate and ActivatePrevious share one path driven by
 * a SimpleCommand record, while ActivatePreferred, SetLedState and the name query have their own.
 * SetLedState takes its input from the same JSON object that it then fills as the reply.
 * Exceptions from controller calls are caught in those methods and logged through
 * ReportCurrentException.
 */
#include "ZekoTalkWandWebAdapter/DeviceCommands.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/ErrorReport.h"
#include "ZekoTalkWandWebAdapter/Protocol.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/LastError.h"
#include "runtime/UtfConversion.h"

namespace adapter {

namespace member = protocol::member;

#ifndef ZELCOR_VENDOR_ID
#error "ZELCOR_VENDOR_ID must be set by the build"
#endif

namespace {

using Zelcor::Capture::Internal::ButtonControllerResult;
using Zelcor::Capture::Internal::ResultCode;

// Has the same 32 bits as -1, so the text "-1" and the number 4294967295 both count as no value in
// ReadNewValue.
constexpr std::uint32_t kMissingValue = 4294967295u;

// Used for exception texts, whose bytes need not be valid UTF-8, hence the replacing conversion
// rather than a strict one.
std::u16string U16(const char* text) {
  return runtime::Utf8ToUtf16Replacing(text);
}

}  // namespace

// What differs between Activate, Deactivate and ActivatePrevious.
struct DeviceCommands::SimpleCommand {
  const char* name;
  const char16_t* function;
  // The controller method to run; this pointer is what lets three commands share
  // RunSimpleCommandOn.
  ButtonControllerResult (IButtonController::*operation)();
  const char16_t* successText;
  const char* failureLine;
  const char16_t* failureLog;
  const char16_t* unknownLog;
  const char* unknownLine;
  // Picks the trace line's code for a standard exception: the last system error when true,
  // otherwise 0.
  bool systemErrorForStandardException;
  // Adds one extra trace line before a failure is reported; the reply is the same either way.
  bool traceErrorType;
};

void DeviceCommands::ReportDeviceNotOpen(Json::Value& reply, const char16_t* function) {
  reply[member::kErrorCode] = kDeviceNotOpen;
  ADAPTER_REPORT_ERROR(logger_, function, "Device not open.", kDeviceNotOpen);
}

// Rethrows the exception being handled so that its type can be told apart here once, instead of in
// each command's catch block. Called while no exception is being handled, the bare throw would end
// in std::terminate.
void DeviceCommands::ReportCurrentException(const ExceptionTexts& texts) {
  try {
    throw;
  } catch (const std::exception& error) {
    ADAPTER_LOG(logger_, LogLevelError, texts.classLabel, texts.function, u"Exception: " + U16(error.what()), 0);
    TRACE_ERROR(texts.standardLineCode, (std::string("Exception: ") + error.what()).c_str());
  } catch (...) {
    // An exception of another type offers no text, so the caller's fixed texts are logged;
    // classLabel and standardLineCode play no part in this branch.
    ADAPTER_LOG(logger_, LogLevelError, adapter::kAppClassLabel, texts.function, texts.unknownLog, 0);
    TRACE_ERROR(0, texts.unknownLine);
  }
}

void DeviceCommands::RunSimpleCommand(const SimpleCommand& command, Json::Value& reply) {
  TRACE_SCOPE(command.name);
  // The lambda captures by reference, which relies on Use running it before it returns.
  slot_.Use([&](IButtonController* controller) { RunSimpleCommandOn(controller, command, reply); });
}

void DeviceCommands::RunSimpleCommandOn(IButtonController* controller, const SimpleCommand& command,
                                        Json::Value& reply) {
  if (controller == nullptr) {
    ReportDeviceNotOpen(reply, command.function);
    return;
  }
  try {
    const auto result = ResultCode((controller->*command.operation)());
    if (result == 0) {
      ADAPTER_LOG_INFO(logger_, command.function, command.successText);
      reply[member::kErrorCode] = 0;
      return;
    }
    if (command.traceErrorType) {
      ADAPTER_LOG_TRACE(logger_, u"getErrorType", u"ENTER");
    }
    ADAPTER_REPORT_ERROR_TEXTS(logger_, command.function, command.failureLine, command.failureLog, result);
    reply[member::kErrorCode] = result;
  } catch (...) {
    // The argument is built before the call, so the last system error is read before this handler
    // writes a log line that might change it.
    ReportCurrentException(
        {command.function, adapter::kAdapterClassLabel,
         command.systemErrorForStandardException ? static_cast<std::int32_t>(runtime::GetLastError()) : 0,
         command.unknownLog, command.unknownLine});
  }
}

void DeviceCommands::Activate(Json::Value& reply) {
  // Built once, on the first call, and shared by later ones; it holds only literals and constants,
  // so no state passes between calls.
  static const SimpleCommand command{"Activate",
                                     u"Activate",
                                     &IButtonController::Activate,
                                     u"Control Device was successfully activated.",
                                     "Failed to activate control device.",
                                     u"Failed to activate control device.",
                                     u"Unknown Exception.",
                                     "Unknown exception in Activate.",
                                     true,
                                     true};
  RunSimpleCommand(command, reply);
}

void DeviceCommands::Deactivate(Json::Value& reply) {
  static const SimpleCommand command{"Deactivate",
                                     u"Deactivate",
                                     &IButtonController::Deactivate,
                                     u"Control Device was successfully deactivated.",
                                     "Failed to deactivate control device.",
                                     u"Failed to deactivate control device!",
                                     u"Unknown exception.",
                                     "Unknown exception in Deactivate.",
                                     false,
                                     false};
  RunSimpleCommand(command, reply);
}

void DeviceCommands::ActivatePrevious(Json::Value& reply) {
  static const SimpleCommand command{"ActivatePrevious",
                                     u"ActivatePrevious",
                                     &IButtonController::ActivatePrevious,
                                     u"Previous device was successfully activated.",
                                     "Failed to activate previous control device.",
                                     u"Failed to activate previous control device!",
                                     u"Unknown exception.",
                                     "Unknown exception ActivatePrevious.",
                                     false,
                                     false};
  RunSimpleCommand(command, reply);
}

bool DeviceCommands::ActivatePreferred(Json::Value& reply) {
  TRACE_SCOPE("ActivatePreferred");
  return slot_.Use([&](IButtonController* controller) { return ActivatePreferredOn(controller, reply); });
}

// The return value tells the caller whether to fall back. A failed call returns true with its code
// in the reply, so ActivatePrevious does not run. Success with activated still 0 returns false and
// leaves errorCode unwritten, because ActivatePrevious will fill it in. A null controller also
// returns false, after 25 was written.
bool DeviceCommands::ActivatePreferredOn(IButtonController* controller, Json::Value& reply) {
  constexpr const char16_t* kFunction = u"ActivatePreferred";
  if (controller == nullptr) {
    ReportDeviceNotOpen(reply, kFunction);
    return false;
  }
  try {
    std::int32_t activated = 0;
    const auto result = ResultCode(controller->ActivatePreferred(&activated));
    if (result != 0) {
      ADAPTER_LOG_INFO(logger_, kFunction, u"Error in activating preferred application.");
      TRACE_ERROR(result, "Failed to activate preferred control device.");
      // The browser must not take a failed activation for a done one.
      reply[member::kErrorCode] = result;
      return true;
    }
    if (activated != 0) {
      ADAPTER_LOG_INFO(logger_, kFunction, u"Preferred device was successfully activated.");
      reply[member::kErrorCode] = 0;
      return true;
    }
    ADAPTER_LOG_INFO(logger_, kFunction, u"No preferred device to activate.");
    return false;
  } catch (...) {
    ReportCurrentException(
        {kFunction, adapter::kAdapterClassLabel, 0, u"Unknown exception.", "Unknown exception in ActivatePreferred."});
  }
  return true;
}

// Accepts the value as text or as an unsigned number and brings both to 32 unsigned bits. It
// checks the form only; whether the number stands for an LED state is decided by the table bound
// in mapLedState.
std::optional<std::uint32_t> DeviceCommands::ReadNewValue(const Json::Value& reply) {
  if (!reply.isMember(member::kNewValue)) {
    return std::nullopt;
  }
  const Json::Value& value = reply[member::kNewValue];
  std::uint32_t number = kMissingValue;
  if (value.isString()) {
    // A signed decimal: leading blanks, an optional sign, digits; whatever follows is ignored.
    const std::string text = value.asString();
    const char* begin = text.c_str();
    // strtoll skips blanks by itself; they are skipped here so that the digit test below looks at
    // the right character. The cast matters because isspace is undefined for negative char values.
    while (*begin != '\0' && std::isspace(static_cast<unsigned char>(*begin)) != 0) {
      ++begin;
    }
    const char* digits = begin + ((*begin == '+' || *begin == '-') ? 1 : 0);
    // Without this test, text such as "abc" or "" would parse as 0, which is a valid LED value.
    // The terminating null is no digit, so an empty or blank string ends here too.
    if (std::isdigit(static_cast<unsigned char>(*digits)) == 0) {
      return std::nullopt;
    }
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long long parsed = std::strtoll(begin, nullptr, 10);
    if (errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) {
      return std::nullopt;
    }
    // Negative text wraps to a large number: "-2" becomes 4294967294 and is returned, then fails
    // the bound in mapLedState. " 7x" gives 7.
    number = static_cast<std::uint32_t>(static_cast<std::int32_t>(parsed));
  } else if (value.isUInt()) {
    number = value.asUInt();
  } else {
    // Negative or fractional numbers, booleans, null, arrays and objects are no LED value.
    return std::nullopt;
  }
  if (number == kMissingValue) {
    return std::nullopt;
  }
  return number;
}

// Looks value up by position in the table. Above the last index the result is empty and *stateName
// keeps what the caller put there; stateName itself may be null.
std::optional<DeviceCommands::VexaXAudioLEDState> DeviceCommands::mapLedState(std::uint32_t value,
                                                                              const char16_t** stateName) {
  ADAPTER_LOG_TRACE(logger_, u"mapLedState", u"mapLedState");
  struct Mapping {
    std::int32_t state;
    const char16_t* name;
  };
  // The index is the browser's value and state is the controller's number, and the two differ: 3
  // gives 6 (RecordInsert) and 5 gives 9 (RecordBlink). The values 0, 8, 9 and 10 all give 1
  // (Default). Reordering entries changes what the browser's numbers mean.
  static constexpr Mapping kMap[] = {
      {1, u"Default"}, {2, u"Stop"},      {3, u"Play"},    {6, u"RecordInsert"}, {7, u"Record"},  {9, u"RecordBlink"},
      {10, u"Cmd"},    {11, u"CmdBlink"}, {1, u"Default"}, {1, u"Default"},      {1, u"Default"},
  };
  std::optional<VexaXAudioLEDState> state;
  // value is unsigned, so this single comparison also turns away numbers that came from negative
  // text.
  if (value < std::size(kMap)) {
    state = static_cast<VexaXAudioLEDState>(kMap[value].state);
    if (stateName != nullptr) {
      *stateName = kMap[value].name;
    }
  }
  ADAPTER_LOG_TRACE(logger_, u"mapLedState", u"Exit mapLedState int -> VexaXAudioLEDState.");
  return state;
}

void DeviceCommands::SetLedState(Json::Value& reply) {
  TRACE_SCOPE("SetLedState");
  slot_.Use([&](IButtonController* controller) { SetLedStateOn(controller, reply); });
}

void DeviceCommands::SetLedStateOn(IButtonController* controller, Json::Value& reply) {
  constexpr const char16_t* kFunction = u"SetLedState";
  if (controller == nullptr) {
    ReportDeviceNotOpen(reply, kFunction);
    return;
  }
  const std::optional<std::uint32_t> value = ReadNewValue(reply);
  const char16_t* stateName = nullptr;
  // A missing value skips the lookup, so an unusable newValue and an out-of-range one share the
  // InvalidArgument answer below. stateName stays null in both cases and is read only after a
  // state was found.
  const std::optional<VexaXAudioLEDState> state = value ? mapLedState(*value, &stateName) : std::nullopt;
  if (!state) {
    reply[member::kErrorCode] = kInvalidArgument;
    ADAPTER_REPORT_ERROR(logger_, kFunction, "Change led state: InvalidArgument", kInvalidArgument);
    return;
  }
  try {
    const auto result = ResultCode(controller->SetLEDState(*state));
    if (result == 0) {
      // Replaces the browser's form with a plain number: a request holding "3" as text is answered
      // with 3. The value is at most 10 here, so the cast loses nothing.
      reply[member::kNewValue] = static_cast<Json::Int>(*value);
      reply[member::kErrorCode] = 0;
      ADAPTER_LOG_INFO(logger_, kFunction, stateName);
      return;
    }
    reply[member::kErrorCode] = result;
    ADAPTER_REPORT_ERROR_TEXTS(logger_, kFunction, "Failed to set the new state", u"Failed to set the new state.",
                               result);
  } catch (...) {
    ReportCurrentException(
        {kFunction, adapter::kAppClassLabel, 0, u"Unknown exception.", "Unknown exception in SetLedState."});
  }
}

// Each prefix ends in a space so that it can be joined directly to the device name; an unlisted
// vendor adds nothing.
const char16_t* DeviceCommands::VendorPrefix(std::int32_t vendorId) {
  switch (vendorId) {
    // This label comes from the build. A value equal to one of the numbers below would be a
    // duplicate case and would not compile.
    case ZELCOR_VENDOR_ID:
      return u"Zelcor ";
    case 1972:
      return u"Olympus ";
    case 2321:
      return u"Philips ";
    case 5592:
      return u"Grundig ";
    default:
      return u"";
  }
}

bool DeviceCommands::GetNameOfDevice(std::u16string& name) {
  TRACE_SCOPE("GetNameOfDevice");
  return slot_.Use([&](IButtonController* controller) { return GetNameOfDeviceOn(controller, name); });
}

// Writes name only on success; after false the caller's string is unchanged. There is no reply to
// fill here, so a missing controller is only logged.
bool DeviceCommands::GetNameOfDeviceOn(IButtonController* controller, std::u16string& name) {
  constexpr const char16_t* kFunction = u"GetNameOfDevice";
  if (controller == nullptr) {
    ADAPTER_REPORT_ERROR(logger_, kFunction, "Device not open.", kDeviceNotOpen);
    return false;
  }
  try {
    const char16_t* deviceName = nullptr;
    const char16_t* deviceIdentifier = nullptr;
    const char16_t* firmwareVersion = nullptr;
    if (controller->GetExtendedDeviceInfo(&deviceName, &deviceIdentifier, &firmwareVersion) !=
        ButtonControllerResult::Success) {
      return false;
    }
    std::int32_t vendorId = 0;
    if (controller->GetVendorID(&vendorId) != ButtonControllerResult::Success) {
      return false;
    }
    // A null device name gives an empty string without the vendor prefix.
    // DeviceEvents::OnDeviceRemoved depends on this, because it falls back to the remembered name
    // only when this one is empty. The text is copied while Use is still running.
    name = deviceName != nullptr ? VendorPrefix(vendorId) + std::u16string(deviceName) : std::u16string();
    return true;
  } catch (...) {
    ReportCurrentException(
        {kFunction, adapter::kAppClassLabel, 0, u"Unknown Exception.", "Unknown Exception in GetNameOfDevice."});
  }
  return false;
}

void DeviceCommands::GetDeviceName(Json::Value& reply) {
  TRACE_SCOPE("GetDeviceName");
  constexpr const char16_t* kFunction = u"GetDeviceName";
  std::u16string name;
  if (!GetNameOfDevice(name)) {
    // Every failure of GetNameOfDevice gets this one code, whether the controller was missing, a
    // query failed or an exception was caught.
    reply[member::kErrorCode] = kDeviceNotOpen;
    ADAPTER_LOG_ERROR(logger_, kFunction, u"Device not open.", kDeviceNotOpen);
    return;
  }
  // A name that the strict conversion refuses is sent as an empty string, still with code 0.
  reply[member::kDeviceName] = runtime::Utf16ToUtf8Strict(name).value_or(std::string());
  reply[member::kErrorCode] = 0;
  if (!name.empty()) {
    ADAPTER_LOG_INFO(logger_, kFunction, u"Device name:" + name);
  }
}

}  // namespace adapter
