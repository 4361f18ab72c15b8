#pragma once

// Values that cross between the adapter and the button controller library. Every enumeration has a
// fixed 32-bit underlying type, so a value travels as a plain signed 32-bit integer and any integer
// (also one without a name below) can be converted to the enumeration with static_cast. The
// enumerations are scoped because several names (Stop, Record, Play, Cmd) exist both as a button
// and as an LED state.

#include <cstdint>

namespace Zelcor::Capture::Internal {

// Outcome of an IButtonController operation. Operations that pass a control-driver error through
// may also return the driver's own nonzero value, which has no name here.
enum class ButtonControllerResult : std::int32_t {
  Success = 0,                 // done; also what the device getters return when nothing is connected
  Failed = 1,                  // the driver refused, an internal step failed, or an unspecified driver error
  InvalidArgument = 2,         // a required output pointer is null, or a value is out of range
  DeviceNotOpen = 5,           // Open not called, or Close already done
  DeviceNotClosed = 6,         // Open called while already open
  MixerError = 9,              // the audio library did not supply the client identity
  StringConversionError = 11,  // a text from the audio library could not be made a wide string
  NotSupported = 12,           // the driver or the device does not support the request
  NotImplemented = 20,         // the parameter is known but not implemented
  DeviceNotConnected = 24,     // the driver reports that no device is connected
};

// A result as the plain number it crosses the boundary and reaches the browser as, and back. Driver
// errors passed through keep their value both ways.
constexpr std::int32_t ResultCode(ButtonControllerResult result) noexcept {
  return static_cast<std::int32_t>(result);
}
constexpr ButtonControllerResult ToResult(std::int32_t code) noexcept {
  return static_cast<ButtonControllerResult>(code);
}

// Button of a press or release event; also the button number that Remap takes.
enum class ButtonCode : std::int32_t {
  Stop = 1,
  Record = 2,
  Play = 3,
  PSToggle = 4,
  Trigger = 5,
  Instruction = 6,
  Insert = 7,
  EOL = 8,
  FastRewind = 9,
  FastForward = 10,
  Cmd = 11,
  Function1 = 12,
  Function2 = 13,
  Function3 = 14,
  Function4 = 15,
  Smart1 = 16,
  Smart2 = 17,
};

// Part of the hardware an event comes from.
enum class ButtonSource : std::int32_t {
  Microphone = 0,
  FootControl = 1,
  Mobile = 2,
};

// Which default audio device changed.
enum class AudioDeviceKind : std::int32_t {
  Recording = 0,  // the default recording device
  Other = 1,      // any other default audio device
};

// LED state for SetLEDState. 0 is refused as an invalid argument; 4, 5 and 8 have no name but are
// accepted; negative values and values above 11 reach the driver as its display state 0.
enum class VexaXAudioLEDState : std::int32_t {
  Default = 1,
  Stop = 2,
  Play = 3,
  RecordInsert = 6,
  Record = 7,
  RecordBlink = 9,
  Cmd = 10,
  CmdBlink = 11,
};

// Session the controller runs in, as GetEnvironment reports it.
enum class SessionEnvironment : std::int32_t {
  Invalid = -1,
  Local = 0,
  Citrix = 1,
  RDS = 2,
  VMware = 3,
};

// Parameter for SetDeviceParam and GetDeviceParam; any other value is an invalid argument.
enum class DeviceParam : std::int32_t {
  FootControlHandsFreeMode = 0,
  BarcodeString = 1,
};

// Level of a log record; a record of level L is written only when the logger's level is at least L.
// ILogger carries it as a plain 32-bit integer.
enum class LogLevel : std::int32_t {
  Error = 0,
  Warning = 1,
  Info = 2,
  Trace = 3,
};

// A boolean that crosses as a 32-bit integer: 0 is false, any other value is true.
using Bool32 = std::int32_t;

}  // namespace Zelcor::Capture::Internal
