#pragma once

#include <cstdint>

// The messages between the browser extension and the adapter: their kinds, the sentinel values
// of the envelope and the member names. Nothing here depends on jsoncpp or the adapter's classes,
// so that tests and tools speak the protocol from the same definitions.
namespace adapter::protocol {

enum MessageKind : std::int32_t {
  ActivateRequest = 13398,
  DeactivateRequest = 13330,
  ActivatePreferredRequest = 13384,
  GetControlDeviceRequest = 22133,
  SetLedStateRequest = 26452,
  GetDeviceNameRequest = 30341,
  LogLevelRequest = 39030,  // never answered
  ButtonEvent = 5476,
  DeviceChangedEvent = 5940,
  LogMessage = 30743,
  Notification = 34834,
};

// A reply's kind is its request's plus one.
constexpr std::int32_t ReplyKind(std::int32_t request) {
  return request + 1;
}

// The registered sender id while nobody has registered: no event or log message goes out.
inline constexpr std::uint32_t kNoRegisteredSender = 4294967295u;
// What a request's missing "type" or "senderId" reads as; as a sender id it also marks the
// registration without one.
inline constexpr std::int32_t kMissingMemberValue = 2147483647;

namespace member {
inline constexpr const char* kType = "type";
inline constexpr const char* kSenderId = "senderId";
inline constexpr const char* kErrorCode = "errorCode";
inline constexpr const char* kLogLevel = "logLevel";
inline constexpr const char* kAdapterURL = "adapterURL";
inline constexpr const char* kAdapterVersion = "adapterVersion";
inline constexpr const char* kMajor = "major";
inline constexpr const char* kMinor = "minor";
inline constexpr const char* kBuild = "build";
inline constexpr const char* kPatch = "patch";
inline constexpr const char* kNewValue = "newValue";
inline constexpr const char* kDeviceName = "deviceName";
inline constexpr const char* kDeviceEventCode = "deviceEventCode";
inline constexpr const char* kDeviceEventSourceCode = "deviceEventSourceCode";
inline constexpr const char* kDeviceChangedEventCode = "deviceChangedEventCode";
inline constexpr const char* kLogMessage = "logMessage";
inline constexpr const char* kLogMethod = "logMethod";
inline constexpr const char* kLogMessageSize = "logMessageSize";
inline constexpr const char* kLogError = "logError";
inline constexpr const char* kTitle = "title";
inline constexpr const char* kText = "text";
}  // namespace member

}  // namespace adapter::protocol
