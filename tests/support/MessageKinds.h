#pragma once

#include <cstdint>

#include "ZekoTalkWandWebAdapter/Protocol.h"

// The message kinds tests and benchmarks send and read, under the short names they use, from the
// adapter's own protocol header; a reply's kind is its request's plus one.
inline constexpr std::int32_t kActivate = adapter::protocol::ActivateRequest;
inline constexpr std::int32_t kDeactivate = adapter::protocol::DeactivateRequest;
inline constexpr std::int32_t kActivatePreferred = adapter::protocol::ActivatePreferredRequest;
inline constexpr std::int32_t kGetControlDevice = adapter::protocol::GetControlDeviceRequest;
inline constexpr std::int32_t kSetLedState = adapter::protocol::SetLedStateRequest;
inline constexpr std::int32_t kGetDeviceName = adapter::protocol::GetDeviceNameRequest;
inline constexpr std::int32_t kLogLevel = adapter::protocol::LogLevelRequest;
inline constexpr std::int32_t kLogMessage = adapter::protocol::LogMessage;
inline constexpr std::int32_t kButtonEvent = adapter::protocol::ButtonEvent;
inline constexpr std::int32_t kDeviceChanged = adapter::protocol::DeviceChangedEvent;
inline constexpr std::int32_t kNotification = adapter::protocol::Notification;
inline constexpr std::uint32_t kNoSender = adapter::protocol::kNoRegisteredSender;
