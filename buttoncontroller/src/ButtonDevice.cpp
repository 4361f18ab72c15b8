/*
 * Turns the host's button controller operations into driver commands and passes driver events back
 * to the host's sink. Commands fill a parameter block and go through SendControlCommand to the
 * driver object, and failures return either as mapped results or as the driver's own codes. Open
 * comes first: it stores the sink, starts the notification thread, opens the driver and then
 * probes for connected devices. Events arrive on the notification thread and reach the sink
 * through an atomic pointer without a lock, while Reactivate goes back through the controller.
 * deviceId_ and closed_ record whether the driver is open, and parameters_ remembers the switches
 * that were asked for.
 */
#include "ButtonDevice.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "ButtonDeviceNotifyHandler.h"
#include "DeviceModelCatalogue.h"
#include "SecureFunctions/String.h"
#include "SecureFunctions/secure_function_error.h"
#include "ZeKoFunctionTrace.h"
#include "ZeKoLogger.h"
#include "runtime/ErrorBoundary.h"
#include "runtime/UtfConversion.h"

namespace Zelcor::Capture::Internal {

namespace {

constexpr const char16_t* kClass = u"ButtonDevice";

// Device groups asked for by Open: the groups whose devices support direct record, and 0 for
// any device.
constexpr std::uint32_t kDirectRecordGroup = 0x400000;
// Open asks for this group only when the first one gave no answer.
constexpr std::uint32_t kDirectRecordGroupAlternative = 0x8000000;
constexpr std::uint32_t kAnyDeviceGroup = 0;

// Configuration bit that switches barcode events on.
constexpr std::uint32_t kBarcodeConfigurationBit = 0x20;

constexpr std::size_t kDeviceNameBufferSize = 48;
constexpr std::size_t kInfoBufferSize = 260;

// TalkWand III firmware below 1.43 (driver value 0x143, rendered "143") misbehaves.
constexpr const char16_t* kTalkWand3Identifier = u"TalkWandIII-NS";
constexpr std::uint32_t kTalkWand3MinimumFirmware = 143;

// Aliases of all devices of the process differ by this counter, even within one millisecond.
std::atomic<std::int32_t> aliasCounter{0};

// Reads a text as a decimal number: it must start with a digit, reading stops at the first
// non-digit, and the value must fit 32 bits.
bool ReadDecimal(std::u16string_view text, std::uint32_t& number) {
  // Signs and leading blanks are refused here, and number keeps its old value whenever the
  // function returns false.
  if (text.empty() || text.front() < u'0' || text.front() > u'9') {
    return false;
  }
  std::uint64_t value = 0;
  for (const char16_t digit : text) {
    if (digit < u'0' || digit > u'9') {
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(digit - u'0');
    // Checking after every digit keeps value at or below 32 bits before the next multiplication,
    // so the 64-bit sum cannot overflow however long the text is. "4294967295" passes,
    // "4294967296" is refused, and "12ab" has already stopped at 12.
    if (value > 0xFFFFFFFFULL) {
      return false;
    }
  }
  number = static_cast<std::uint32_t>(value);
  return true;
}

// A 32-bit value needs at most eight hexadecimal digits and a terminator, so 16 characters
// suffice. The digits are ASCII, which lets them be widened one by one without a conversion.
std::u16string LowerHex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  const std::string_view narrow(text);
  return std::u16string(narrow.begin(), narrow.end());
}

const char16_t* TrueFalse(bool value) {
  return value ? u"true" : u"false";
}

std::u16string Decimal(long long value) {
  return ZeKoLogger::Decimal(value);
}

// Milliseconds since boot, wrapping at 32 bits like a tick count.
std::uint32_t TickCount() {
  const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// The controller and the logger are borrowed: the destructor does not delete them, so both must
// outlive this object. Both are checked for null before use. controlDevice may also be null, in
// which case the first Open creates the driver object.
ButtonDevice::ButtonDevice(IButtonController* controller, ZeKoLogger* logger,
                           std::unique_ptr<VexaControlDevice> controlDevice)
    : controller_(controller), logger_(logger), controlDevice_(std::move(controlDevice)) {}

ButtonDevice::~ButtonDevice() {
  // The notification thread uses the driver object, so it stops first.
  notifyHandler_.reset();
  controlDevice_.reset();
  parameters_.clear();
}

void ButtonDevice::Info(const std::u16string& text, const char16_t* functionName, std::int32_t line) {
  if (logger_ != nullptr) {
    logger_->Info(text.c_str(), kClass, functionName, line);
  }
}

void ButtonDevice::Error(const std::u16string& text, const char16_t* functionName, std::int32_t line) {
  if (logger_ != nullptr) {
    logger_->Error(text.c_str(), kClass, functionName, line);
  }
}

// Returns false and leaves output alone when the text is null or its length cannot be determined.
// The getters ignore the return value and rely on that: their caller's earlier text simply stays.
bool ButtonDevice::ConvertText(const char* text, std::size_t maxLength, std::u16string& output) {
  if (text == nullptr) {
    return false;
  }
  std::size_t length = 0;
  try {
    length = SecureFunctions::String::Length(text, maxLength);
  } catch (const SecureFunctions::secure_function_error&) {
    return false;
  }
  // An empty text counts as converted but does not clear output, so a getter that receives one
  // also leaves the caller's earlier text in place.
  if (length == 0) {
    return true;
  }
  // Narrow texts of the driver and the audio library are UTF-8 here. Replacing: a text that is
  // terminated always converts.
  output = runtime::Utf8ToUtf16Replacing(std::string_view(text, length));
  return true;
}

// The single gate to the driver object. parameters must point to the block type that belongs to
// the command, since it is cast without a check for open and close and passed on untyped for the
// rest.
std::uint32_t ButtonDevice::SendControlCommand(std::uint32_t command, std::uint32_t flags, void* parameters) {
  if (!controlDevice_) {
    // Only reachable before the first Open made the driver object.
    return MCIERR_OPEN_FAILED;
  }
  // Open and close have their own driver methods and return before the logging below, which is why
  // the Open and Close methods log those failures themselves.
  if (command == MCI_OPEN) {
    return controlDevice_->Open(static_cast<MCI_OPEN_PARMS*>(parameters));
  }
  if (command == MCI_CLOSE) {
    return controlDevice_->Close(command, flags, static_cast<MCI_GENERIC_PARMS*>(parameters));
  }
  const std::uint32_t result = controlDevice_->SendCommand(command, flags, parameters);
  // 622 from the connection query only means that nothing of the group is there.
  if ((result & 0xFFFFU) != 0 && command != MCI_PLXCTRL_ISCONNECTED) {
    Error(u"MCILastError: " + ZeKoLogger::DecimalUnsigned(result), u"SendControlCommand", __LINE__);
  }
  return result;
}

// Folds driver codes into the results the host knows, logging under the calling method's name.
// Both "not connected" codes give the same answer. Every branch returns a failure, so call this
// only after the result was compared with MCI_SUCCESS.
std::int32_t ButtonDevice::MapDriverError(std::uint32_t driverError, const char16_t* functionName) {
  switch (driverError) {
    case MCIERR_UNSUPPORTED_FUNCTION:
      Error(u"Not Supported", functionName, __LINE__);
      return ResultCode(ButtonControllerResult::NotSupported);
    case MCIERR_DEVICE_NOT_CONNECTED:
    case MCIERR_NO_DEVICE_OF_GROUP:
      Error(u"Device Not Connected", functionName, __LINE__);
      return ResultCode(ButtonControllerResult::DeviceNotConnected);
    default:
      Error(u"Unspecified error", functionName, __LINE__);
      return ResultCode(ButtonControllerResult::Failed);
  }
}

// Prepares whatever is still missing (driver object, handler, thread), opens the driver and then
// probes the devices. The handler and the notification window are kept for a later Open, so after
// a failure the next call resumes with the parts that already exist.
std::int32_t ButtonDevice::Open(IControlNotifySink* sink) {
  ZeKoFunctionTrace trace(logger_, kClass, u"Open", __LINE__);
  if (!controlDevice_) {
    controlDevice_ = std::make_unique<VexaControlDevice>();
  }
  // Stored before the thread starts, so that an event arriving early already finds the sink.
  sink_.store(sink);

  if (!notifyHandler_) {
    try {
      // nothrow covers only the allocation, which then yields null and is handled below. An
      // exception from the handler's constructor still gets out and is caught here. Both cases
      // give DeviceNotOpen.
      notifyHandler_.reset(new (std::nothrow) ButtonDeviceNotifyHandler(this, logger_));
    } catch (...) {
      Error(u"Open failed", u"Open", __LINE__);
      return ResultCode(ButtonControllerResult::DeviceNotOpen);
    }
    if (!notifyHandler_) {
      Error(u"Open failed because _notifyHandler is 0", u"Open", __LINE__);
      return ResultCode(ButtonControllerResult::DeviceNotOpen);
    }
  }
  // Close does not reset notifyWindow_, so a second Open reuses the running thread. After a failed
  // start it is still null and the next Open tries again.
  if (notifyWindow_ == nullptr) {
    notifyWindow_ = notifyHandler_->StartUpThread();
    if (notifyWindow_ == nullptr) {
      Error(u"Failed to start thread", u"Open", __LINE__);
      return ResultCode(ButtonControllerResult::Failed);
    }
  }

  // The prefix has 14 characters and the two numbers at most 11 each with their sign, so with the
  // terminator 37 of the 100 bytes are used at most. The tick value turns negative in its upper
  // half, which merely puts a minus sign into the alias.
  char alias[100];
  std::snprintf(alias, sizeof alias, "VexaAudioAlias%i%i", static_cast<std::int32_t>(TickCount()),
                aliasCounter.fetch_add(1));
  MCI_OPEN_PARMS block;
  block.dwCallback = Callback();
  block.wDeviceID = 0;
  block.lpstrDeviceType = "DictCtrl";
  block.lpstrElementName = nullptr;
  block.lpstrAlias = alias;
  // The driver's exceptions are turned into an ordinary open error, so the check below handles
  // both kinds of failure. alias and block are locals and must stay alive until this call returns.
  const std::uint32_t result =
      runtime::ContainExceptionsOr("a driver that throws on the open has failed to open", MCIERR_OPEN_FAILED,
                                   [this, &block] { return SendControlCommand(MCI_OPEN, 0, &block); });
  if (result != MCI_SUCCESS) {
    Error(u"MCILastError " + ZeKoLogger::DecimalUnsigned(result), u"Open", __LINE__);
    return ResultCode(ButtonControllerResult::Failed);
  }
  // From here on the device counts as open: Close needs a nonzero deviceId_, and SetLEDState
  // accepts state 1 again once closed_ is 0. Nothing that follows can make Open fail, because the
  // results of the setup and the probes are at most logged.
  deviceId_ = block.wDeviceID;
  closed_ = 0;

  // Barcode events stay off until the host asks for them.
  SetDeviceParam(DeviceParam::BarcodeString, false);

  // Both flags need a start value, because a failing query leaves them untouched.
  bool connected = false;
  bool answered = false;
  std::uint32_t query = IsDeviceGroupConnected(kDirectRecordGroup, connected, answered);
  if (query != MCI_SUCCESS) {
    Info(u"MCILastError: " + ZeKoLogger::DecimalUnsigned(query), u"Open", __LINE__);
  }
  if (!answered) {
    query = IsDeviceGroupConnected(kDirectRecordGroupAlternative, connected, answered);
    if (query != MCI_SUCCESS) {
      Info(u"MCILastError: " + ZeKoLogger::DecimalUnsigned(query), u"Open", __LINE__);
    }
  }
  // The deciding flag is answered, not connected: it is enough that the driver accepted the query
  // for one of the two groups.
  if (answered) {
    SetDirectRecordSupport(true);
  }

  // Reset because the flags still hold the answers for the direct record groups. If the query
  // below fails, connected stays false and the device is reported as missing.
  connected = false;
  answered = false;
  IsDeviceGroupConnected(kAnyDeviceGroup, connected, answered);
  if (connected) {
    std::u16string name;
    std::u16string firmware = u"0";
    GetDeviceName(name);
    GetFirmwareVersion(firmware);
    // A firmware text that is not a decimal number cannot be compared, so it gets no warning.
    std::uint32_t firmwareNumber = 0;
    // The comparison works on the rendered digits, not on the driver's value. A driver text of
    // "323" is rendered as "143", read back as 143 and gives no warning, while "322" becomes "142"
    // and does.
    if (ReadDecimal(firmware, firmwareNumber) && name == kTalkWand3Identifier &&
        firmwareNumber < kTalkWand3MinimumFirmware) {
      Info(u"*** WARNING: *** TalkWand III device firmware version is lower than 1.43!", u"Open", __LINE__);
    }
  } else {
    Info(u"No Device Connected!", u"Open", __LINE__);
  }

  Info(u"[Open finished] Device is opened", u"Open", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

// Has three outcomes. When no device of the group exists, both flags become false and the call
// still counts as a success. When the driver answers, answered is true and connected follows its
// reply. On any other error the flags keep the caller's values and the driver's code is returned.
std::uint32_t ButtonDevice::IsDeviceGroupConnected(std::uint32_t group, bool& connected, bool& answered) {
  MCI_PLXCTRL_CONNECTED_PARMS block;
  block.dwCallback = 0;
  // Starts at 0 so that a reply the driver leaves unfilled reads as not connected.
  block.dwReturn = 0;
  const std::uint32_t result = SendControlCommand(MCI_PLXCTRL_ISCONNECTED, group, &block);
  if ((result & 0xFFFFU) == MCIERR_NO_DEVICE_OF_GROUP) {
    connected = false;
    answered = false;
    return MCI_SUCCESS;
  }
  if (result == MCI_SUCCESS) {
    connected = block.dwReturn != 0;
    answered = true;
  }
  return result;
}

std::int32_t ButtonDevice::Close() {
  ZeKoFunctionTrace trace(logger_, kClass, u"Close", __LINE__);
  // A zero ID means that the device was never opened or is already closed, so a second Close in a
  // row fails without reaching the driver.
  if (deviceId_ == 0) {
    return ResultCode(ButtonControllerResult::Failed);
  }
  MCI_GENERIC_PARMS block;
  block.dwCallback = Callback();
  const std::uint32_t result = SendControlCommand(MCI_CLOSE, 0, &block);
  if (result != MCI_SUCCESS) {
    Error(u"MCILastError: " + ZeKoLogger::DecimalUnsigned(result), u"Close", __LINE__);
    return ResultCode(ButtonControllerResult::Failed);
  }
  // Cleared only after the driver agreed. When it refuses, the device still counts as open and
  // Close can be called again. The notification thread keeps running either way; it is stopped in
  // the destructor.
  deviceId_ = 0;
  closed_ = 1;
  return ResultCode(ButtonControllerResult::Success);
}

std::uint32_t ButtonDevice::ReadInfoText(std::uint32_t flags, char* buffer, std::uint32_t size) {
  MCI_INFO_PARMS block;
  block.dwCallback = Callback();
  block.lpstrReturn = buffer;
  block.dwRetSize = size;
  return SendControlCommand(MCI_INFO, flags, &block);
}

// Reads one numeric property through the status command. word is written on success only, so
// callers set it beforehand to the value they want after a failure.
std::uint32_t ButtonDevice::ReadStatusItem(std::uint32_t item, std::uintptr_t& word) {
  MCI_STATUS_PARMS block;
  block.dwCallback = Callback();
  block.dwItem = item;
  const std::uint32_t result = SendControlCommand(MCI_STATUS, MCI_STATUS_ITEM, &block);
  if (result == MCI_SUCCESS) {
    word = block.dwReturn;
  }
  return result;
}

// The text read here is the device's identifier, such as the one Open compares with
// kTalkWand3Identifier. GetExtendedDeviceInfo returns it as deviceIdentifier and looks up the
// display name separately.
std::int32_t ButtonDevice::GetDeviceName(std::u16string& deviceName) {
  ZeKoFunctionTrace trace(logger_, kClass, u"GetDeviceName", __LINE__);
  char buffer[kDeviceNameBufferSize] = {};
  const std::uint32_t result = ReadInfoText(MCI_INFO_NAME, buffer, sizeof buffer);
  if (result != MCI_SUCCESS) {
    return MapDriverError(result, u"GetDeviceName");
  }
  // An unterminated text keeps the previous name.
  ConvertText(buffer, sizeof buffer, deviceName);
  Info(u"[Device name] = '" + deviceName + u"'", u"GetDeviceName", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

std::int32_t ButtonDevice::GetVendorID(std::int32_t& vendorId) {
  ZeKoFunctionTrace trace(logger_, kClass, u"GetVendorID", __LINE__);
  std::uintptr_t word = 0;
  const std::uint32_t result = ReadStatusItem(MCI_PLXCTRL_STATUS_VENDORID, word);
  if (result != MCI_SUCCESS) {
    return MapDriverError(result, u"GetVendorID");
  }
  // The first cast keeps the low 32 bits where the word is 64 bits wide, and the second
  // reinterprets them as signed.
  vendorId = static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
  Info(u"[Vendor ID] = '" + Decimal(vendorId) + u"'", u"GetVendorID", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

std::int32_t ButtonDevice::GetProductID(std::int32_t& productId) {
  ZeKoFunctionTrace trace(logger_, kClass, u"GetProductID", __LINE__);
  std::uintptr_t word = 0;
  const std::uint32_t result = ReadStatusItem(MCI_PLXCTRL_STATUS_PRODUCTID, word);
  if (result != MCI_SUCCESS) {
    return MapDriverError(result, u"GetProductID");
  }
  // The product ID sits in the upper 16 bits of the status word. A word of 0x0C1D0911, for
  // example, gives 0x0C1D, which is 3101.
  productId = static_cast<std::int32_t>((static_cast<std::uint32_t>(word) >> 16) & 0xFFFFU);
  Info(u"[Product ID] = '" + Decimal(productId) + u"'", u"GetProductID", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

std::int32_t ButtonDevice::GetFirmwareVersion(std::u16string& firmwareVersion) {
  ZeKoFunctionTrace trace(logger_, kClass, u"GetFirmwareVersion", __LINE__);
  char buffer[kInfoBufferSize] = {};
  const std::uint32_t result = ReadInfoText(MCI_INFO_FIRMWARE, buffer, sizeof buffer);
  if (result != MCI_SUCCESS) {
    return MapDriverError(result, u"GetFirmwareVersion");
  }
  // Leaves before the rendering below, which must not run on a text that is already rendered. An
  // earlier "143" still in firmwareVersion would be taken for the decimal number 143 and turned
  // into "8f".
  if (buffer[0] == '\0') {
    return ResultCode(ButtonControllerResult::Success);
  }
  // After a failed conversion the previous text is read and rendered again.
  ConvertText(buffer, sizeof buffer, firmwareVersion);
  // The driver gives the version as a decimal number (0x143 as "323"); it is shown in hexadecimal
  // ("143"). A text that is not a decimal number stays as the driver gave it.
  std::uint32_t number = 0;
  if (ReadDecimal(firmwareVersion, number)) {
    firmwareVersion = LowerHex(number);
  }
  Info(u"[Firmware version (hexa)] = '" + firmwareVersion + u"'", u"GetFirmwareVersion", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

std::int32_t ButtonDevice::GetSerialNumber(std::u16string& serialNumber) {
  ZeKoFunctionTrace trace(logger_, kClass, u"GetSerialNumber", __LINE__);
  char buffer[kInfoBufferSize] = {};
  const std::uint32_t result = ReadInfoText(MCI_INFO_SERIAL, buffer, sizeof buffer);
  if (result != MCI_SUCCESS) {
    return MapDriverError(result, u"GetSerialNumber");
  }
  // An unterminated text keeps the previous serial number.
  ConvertText(buffer, sizeof buffer, serialNumber);
  Info(u"[Serial number] = '" + serialNumber + u"'", u"GetSerialNumber", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

// Stops at the first getter that fails and returns its result, so outputs filled before that point
// keep their new texts.
std::int32_t ButtonDevice::GetExtendedDeviceInfo(std::u16string& deviceName, std::u16string& deviceIdentifier,
                                                 std::u16string& firmwareVersion) {
  ZeKoFunctionTrace trace(logger_, kClass, u"GetExtendedDeviceInfo", __LINE__);
  // Set first so that an early return leaves the unknown name rather than one from a previous
  // device.
  deviceName = DeviceModelCatalogue::kUnknown;
  std::int32_t productId = 0;
  if (const std::int32_t result = GetDeviceName(deviceIdentifier); result != 0) {
    return result;
  }
  if (const std::int32_t result = GetProductID(productId); result != 0) {
    return result;
  }
  if (const std::int32_t result = GetFirmwareVersion(firmwareVersion); result != 0) {
    return result;
  }
  // The lookup needs both the product ID and the identifier, so it can run only after those reads
  // have succeeded.
  deviceName = DeviceModelCatalogue::NameOf(productId, deviceIdentifier);
  Info(u"[Device name] = '" + deviceName + u"', [device identifier] = '" + deviceIdentifier +
           u"', [device firmware version] = '" + firmwareVersion + u"'",
       u"GetExtendedDeviceInfo", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

std::uint32_t ButtonDevice::ReadDeviceConfiguration() {
  std::uintptr_t word = 0;  // stays 0 when the read fails
  ReadStatusItem(MCI_PLXCTRL_STATUS_CONFIGURATION, word);
  return static_cast<std::uint32_t>(word);
}

std::uint32_t ButtonDevice::SetDisplayState(std::uint32_t displayState) {
  // The first word has no meaning for this command.
  MCI_PLXCTRL_DISPLAY_PARMS block;
  block.dwCallback = 0;
  block.dwDisplayState = displayState;
  return SendControlCommand(MCI_PLXCTRL_SETDISPLAY, MCI_PLXCTRL_DISPLAY_FLAGS, &block);
}

// Shared by the configuration, remap and direct record settings: flags selects which setting is
// meant and value carries its data.
std::uint32_t ButtonDevice::SetExtendedParameter(std::uint32_t flags, std::uint32_t value) {
  MCI_PLXCTRL_SETEX_PARMS block;
  block.dwCallback = Callback();
  block.dwValue = value;
  return SendControlCommand(MCI_PLXCTRL_SETEX_CMD, flags, &block);
}

std::uint32_t ButtonDevice::SetDirectRecordSupport(bool on) {
  // The value word has no meaning for direct record.
  const std::uint32_t flags = on ? MCI_PLXCTRL_SETEX_DIRECTRECORD_ON : MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF;
  // The on or off flag is combined with the flag that names the setting, so the whole request
  // travels in flags.
  return SetExtendedParameter(flags | MCI_PLXCTRL_SETEX_DIRECTRECORD, 0);
}

// Translates the host's LED state into the driver's display state: 3, 4 and 5 move down by one, 6
// to 11 pass unchanged, and unlisted values such as 0 or 12 send 0. A driver failure is returned
// as the driver's own code, not through MapDriverError.
std::int32_t ButtonDevice::SetLEDState(std::int32_t state) {
  ZeKoFunctionTrace trace(logger_, kClass, u"SetLEDState", __LINE__);
  // The driver's display states; 5 is never sent.
  std::uint32_t displayState = 0;
  switch (state) {
    case 1:
      // States 1 and 2 both send display state 1. The difference is this check, which refuses
      // state 1 after a Close.
      if (closed_ == 1) {
        return ResultCode(ButtonControllerResult::DeviceNotOpen);
      }
      displayState = 1;
      break;
    case 2:
      displayState = 1;
      break;
    case 3:
      displayState = 2;
      break;
    case 4:
      displayState = 3;
      break;
    case 5:
      displayState = 4;
      break;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      displayState = static_cast<std::uint32_t>(state);
      break;
    default:
      displayState = 0;
      break;
  }
  const std::uint32_t result = SetDisplayState(displayState);
  if (result != MCI_SUCCESS) {
    Error(u"Exception occurred while setting device LED", u"SetLEDState", __LINE__);
    return static_cast<std::int32_t>(result);
  }
  Info(u"[SetLEDState] LED state was set to: '" + Decimal(state) + u"'", u"SetLEDState", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

std::int32_t ButtonDevice::SetDeviceParam(DeviceParam param, bool value) {
  ZeKoFunctionTrace trace(logger_, kClass, u"SetDeviceParam", __LINE__);
  if (param != DeviceParam::FootControlHandsFreeMode && param != DeviceParam::BarcodeString) {
    // The controller refuses other values before they get here.
    Error(u"Invalid argument", u"SetDeviceParam", __LINE__);
    return ResultCode(ButtonControllerResult::InvalidArgument);
  }
  parameters_[param] = value;
  std::uint32_t configuration = ReadDeviceConfiguration();
  // Changes a single bit of the word just read, so the other bits go back as they were read. From
  // 0x41, switching on sends 0x61, and from 0x61, switching off sends 0x41.
  if (param == DeviceParam::BarcodeString) {
    if (value) {
      configuration |= kBarcodeConfigurationBit;
    } else {
      configuration &= ~kBarcodeConfigurationBit;
    }
    const std::uint32_t result = SetExtendedParameter(MCI_PLXCTRL_SETEX_CONFIGURATION, configuration);
    if (result != MCI_SUCCESS) {
      Error(u"Error occurred in SetExtendedParameters method", u"SetDeviceParam", __LINE__);
      // As in SetLEDState, the caller receives the driver's code here and must not expect only
      // ButtonControllerResult values.
      return static_cast<std::int32_t>(result);
    }
    Info(
        std::u16string(u"[SetDeviceParam] Control device param 'BarcodeString' was set to '") + TrueFalse(value) + u"'",
        u"SetDeviceParam", __LINE__);
    return ResultCode(ButtonControllerResult::Success);
  }
  Error(u"Not Implemented", u"SetDeviceParam", __LINE__);
  return ResultCode(ButtonControllerResult::NotImplemented);
}

// Answers from parameters_ without asking the driver, so it reports what SetDeviceParam was last
// given.
std::int32_t ButtonDevice::GetDeviceParam(DeviceParam param, bool* value) {
  ZeKoFunctionTrace trace(logger_, kClass, u"GetDeviceParam", __LINE__);
  if (param == DeviceParam::FootControlHandsFreeMode) {
    Error(u"Not Implemented", u"GetDeviceParam", __LINE__);
    return ResultCode(ButtonControllerResult::NotImplemented);
  }
  if (value == nullptr) {
    return ResultCode(ButtonControllerResult::InvalidArgument);
  }
  *value = false;
  // With nothing stored yet, the default of false is a valid answer. Open stores BarcodeString, so
  // after a successful Open the lookup below finds it.
  if (parameters_.empty()) {
    Info(u"Device param not set. Returning default value", u"GetDeviceParam", __LINE__);
    return ResultCode(ButtonControllerResult::Success);
  }
  const auto found = parameters_.find(param);
  if (found == parameters_.end()) {
    Error(u"Invalid argument", u"GetDeviceParam", __LINE__);
    return ResultCode(ButtonControllerResult::InvalidArgument);
  }
  *value = found->second;
  Info(std::u16string(u"[GetDeviceParam] Control device param for 'BarcodeString' is '") + TrueFalse(*value) + u"'",
       u"GetDeviceParam", __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

// Sends one code per button and value: true selects the even code and false the odd one just below
// it, so Smart1 sends 210 or 209. Other buttons return NotSupported before anything is sent.
std::int32_t ButtonDevice::Remap(std::int32_t button, bool value) {
  ZeKoFunctionTrace trace(logger_, kClass, u"Remap", __LINE__);
  std::uint32_t code = 0;
  switch (static_cast<ButtonCode>(button)) {
    case ButtonCode::Trigger:
      code = value ? 214 : 213;
      break;
    case ButtonCode::Smart1:
      code = value ? 210 : 209;
      break;
    case ButtonCode::Smart2:
      code = value ? 212 : 211;
      break;
    default:
      return ResultCode(ButtonControllerResult::NotSupported);
  }
  // A refused remap is logged but does not change the outcome.
  if (SetExtendedParameter(MCI_PLXCTRL_SETEX_REMAP, code) != MCI_SUCCESS) {
    Error(u"Error occurred while setting MCI_PLXCTRL_SETEX_CMD extended parameters", u"Remap", __LINE__);
  }
  Info(u"[Remap] Button '" + Decimal(button) + u"' with value '" + TrueFalse(value) + u"' was remapped", u"Remap",
       __LINE__);
  return ResultCode(ButtonControllerResult::Success);
}

// The pointer is loaded once into a local, so the null check and the call use the same sink even
// if Open stores another one in between. The remaining event methods follow the same pattern.
void ButtonDevice::Pressed(ButtonCode button, ButtonSource source) {
  if (IControlNotifySink* sink = sink_.load(); sink != nullptr) {
    sink->OnButtonPressed(button, source);
  }
}

void ButtonDevice::Released(ButtonCode button, ButtonSource source) {
  if (IControlNotifySink* sink = sink_.load(); sink != nullptr) {
    sink->OnButtonReleased(button, source);
  }
}

// The methods from here to OnSmart2Released pair each button event with its ButtonCode and leave
// the null check to Pressed and Released. They add no logging, unlike the device events further
// down.
void ButtonDevice::OnStopPressed(ButtonSource source) {
  Pressed(ButtonCode::Stop, source);
}
void ButtonDevice::OnStopReleased(ButtonSource source) {
  Released(ButtonCode::Stop, source);
}
void ButtonDevice::OnRecordPressed(ButtonSource source) {
  Pressed(ButtonCode::Record, source);
}
void ButtonDevice::OnRecordReleased(ButtonSource source) {
  Released(ButtonCode::Record, source);
}
void ButtonDevice::OnPlayPressed(ButtonSource source) {
  Pressed(ButtonCode::Play, source);
}
void ButtonDevice::OnPlayReleased(ButtonSource source) {
  Released(ButtonCode::Play, source);
}
void ButtonDevice::OnPSTogglePressed(ButtonSource source) {
  Pressed(ButtonCode::PSToggle, source);
}
void ButtonDevice::OnPSToggleReleased(ButtonSource source) {
  Released(ButtonCode::PSToggle, source);
}
void ButtonDevice::OnTriggerPressed(ButtonSource source) {
  Pressed(ButtonCode::Trigger, source);
}
void ButtonDevice::OnTriggerReleased(ButtonSource source) {
  Released(ButtonCode::Trigger, source);
}
void ButtonDevice::OnInstructionPressed(ButtonSource source) {
  Pressed(ButtonCode::Instruction, source);
}
void ButtonDevice::OnInstructionReleased(ButtonSource source) {
  Released(ButtonCode::Instruction, source);
}
void ButtonDevice::OnInsertPressed(ButtonSource source) {
  Pressed(ButtonCode::Insert, source);
}
void ButtonDevice::OnInsertReleased(ButtonSource source) {
  Released(ButtonCode::Insert, source);
}
void ButtonDevice::OnEOLPressed(ButtonSource source) {
  Pressed(ButtonCode::EOL, source);
}
void ButtonDevice::OnEOLReleased(ButtonSource source) {
  Released(ButtonCode::EOL, source);
}
void ButtonDevice::OnFastRewindPressed(ButtonSource source) {
  Pressed(ButtonCode::FastRewind, source);
}
void ButtonDevice::OnFastRewindReleased(ButtonSource source) {
  Released(ButtonCode::FastRewind, source);
}
void ButtonDevice::OnFastForwardPressed(ButtonSource source) {
  Pressed(ButtonCode::FastForward, source);
}
void ButtonDevice::OnFastForwardReleased(ButtonSource source) {
  Released(ButtonCode::FastForward, source);
}
void ButtonDevice::OnCmdPressed(ButtonSource source) {
  Pressed(ButtonCode::Cmd, source);
}
void ButtonDevice::OnCmdReleased(ButtonSource source) {
  Released(ButtonCode::Cmd, source);
}
void ButtonDevice::OnFunction1Pressed(ButtonSource source) {
  Pressed(ButtonCode::Function1, source);
}
void ButtonDevice::OnFunction1Released(ButtonSource source) {
  Released(ButtonCode::Function1, source);
}
void ButtonDevice::OnFunction2Pressed(ButtonSource source) {
  Pressed(ButtonCode::Function2, source);
}
void ButtonDevice::OnFunction2Released(ButtonSource source) {
  Released(ButtonCode::Function2, source);
}
void ButtonDevice::OnFunction3Pressed(ButtonSource source) {
  Pressed(ButtonCode::Function3, source);
}
void ButtonDevice::OnFunction3Released(ButtonSource source) {
  Released(ButtonCode::Function3, source);
}
void ButtonDevice::OnFunction4Pressed(ButtonSource source) {
  Pressed(ButtonCode::Function4, source);
}
void ButtonDevice::OnFunction4Released(ButtonSource source) {
  Released(ButtonCode::Function4, source);
}
void ButtonDevice::OnSmart1Pressed(ButtonSource source) {
  Pressed(ButtonCode::Smart1, source);
}
void ButtonDevice::OnSmart1Released(ButtonSource source) {
  Released(ButtonCode::Smart1, source);
}
void ButtonDevice::OnSmart2Pressed(ButtonSource source) {
  Pressed(ButtonCode::Smart2, source);
}
void ButtonDevice::OnSmart2Released(ButtonSource source) {
  Released(ButtonCode::Smart2, source);
}

// Fetches the text itself, since the event carries none. If the driver refuses, the sink is still
// called, with null. If the text arrives but cannot be measured or converted, that is logged and
// the sink is not called.
void ButtonDevice::OnBarCodeScanned() {
  // The driver fills in its own text pointer and the text's length.
  MCI_INFO_PARMS block;
  block.dwCallback = 0;
  block.lpstrReturn = nullptr;
  block.dwRetSize = 0;
  const std::uint32_t result = SendControlCommand(MCI_INFO, MCI_INFO_BARCODE, &block);
  IControlNotifySink* sink = sink_.load();
  if (result != MCI_SUCCESS) {
    if (sink != nullptr) {
      sink->OnBarCodeScanned(nullptr);
    }
    return;
  }
  std::size_t length = 0;
  try {
    // The limit is one more than the reported length to leave room for the terminator: a
    // 12-character code is searched within 13 bytes.
    length = SecureFunctions::String::Length(block.lpstrReturn, static_cast<std::size_t>(block.dwRetSize) + 1);
  } catch (const std::exception& error) {
    Error(runtime::Utf8ToUtf16Replacing(error.what()), u"OnBarCodeScanned", __LINE__);
    return;
  }
  // Sizing and converting are one step here: a text that is not valid UTF-8 cannot be sized.
  const std::optional<std::u16string> barcode = runtime::Utf8ToUtf16Strict(std::string_view(block.lpstrReturn, length));
  // The conversion is strict, unlike that of the device texts, so a damaged code is dropped
  // instead of reaching the host with replacement characters in it.
  if (!barcode) {
    Error(u"Unspecified error", u"OnBarCodeScanned", __LINE__);
    return;
  }
  // The text belongs to a local that is destroyed on return, so the sink must copy it if it needs
  // it after the call.
  if (sink != nullptr) {
    sink->OnBarCodeScanned(barcode->c_str());
  }
}

// The event is logged with the numeric source even when no sink is stored.
void ButtonDevice::OnDeviceAdded(ButtonSource source) {
  Info(u"Source: " + Decimal(static_cast<std::int32_t>(source)), u"OnDeviceAdded", __LINE__);
  if (IControlNotifySink* sink = sink_.load(); sink != nullptr) {
    sink->OnDeviceAdded(source);
  }
}

void ButtonDevice::OnDeviceRemoved(ButtonSource source) {
  Info(u"Source: " + Decimal(static_cast<std::int32_t>(source)), u"OnDeviceRemoved", __LINE__);
  if (IControlNotifySink* sink = sink_.load(); sink != nullptr) {
    sink->OnDeviceRemoved(source);
  }
}

void ButtonDevice::OnDefaultAudioDeviceChanged(AudioDeviceKind kind) {
  // The number logged after "Source" is the audio device kind here, not a ButtonSource.
  Info(u"Source: " + Decimal(static_cast<std::int32_t>(kind)), u"OnDefaultAudioDeviceChanged", __LINE__);
  if (IControlNotifySink* sink = sink_.load(); sink != nullptr) {
    sink->OnDefaultAudioDeviceChanged(kind);
  }
}

// Runs on the notification thread: Activate takes the controller's operation lock, so it waits for
// a host call in progress. The other events take no lock at all.
void ButtonDevice::Reactivate() {
  // Goes through the controller rather than sending a command directly, so a request from the
  // driver passes the same checks and lock as one from the host.
  if (controller_ != nullptr) {
    controller_->Activate();
  }
}

// The code is handed to the sink as it came, without MapDriverError and without logging.
void ButtonDevice::OnError(std::int32_t code) {
  if (IControlNotifySink* sink = sink_.load(); sink != nullptr) {
    sink->OnError(code);
  }
}

}  // namespace Zelcor::Capture::Internal
