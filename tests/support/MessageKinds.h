#pragma once

#include <cstdint>

// The message kinds tests and benchmarks send and read; a reply's kind is its request's plus one.
inline constexpr std::int32_t kActivate = 13398;
inline constexpr std::int32_t kDeactivate = 13330;
inline constexpr std::int32_t kActivatePreferred = 13384;
inline constexpr std::int32_t kGetControlDevice = 22133;
inline constexpr std::int32_t kSetLedState = 26452;
inline constexpr std::int32_t kGetDeviceName = 30341;
inline constexpr std::int32_t kLogLevel = 39030;
inline constexpr std::int32_t kLogMessage = 30743;
inline constexpr std::int32_t kButtonEvent = 5476;
inline constexpr std::int32_t kDeviceChanged = 5940;
inline constexpr std::uint32_t kNoSender = 4294967295u;
