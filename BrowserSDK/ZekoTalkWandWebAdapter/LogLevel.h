#pragma once

#include <cstdint>

namespace adapter {

// Levels shared with the button controller library: a line of level L is written when the
// current level is at least L.
enum LogLevel : std::int32_t {
  LogLevelError = 0,
  LogLevelWarning = 1,
  LogLevelInfo = 2,
  LogLevelTrace = 3,
};

inline constexpr bool IsValidLogLevel(std::int64_t level) {
  return level >= LogLevelError && level <= LogLevelTrace;
}

}  // namespace adapter
