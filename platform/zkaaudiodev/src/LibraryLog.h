#pragma once

// Records of this library through the caller's ILogger: module "ZkaAudioDev", class
// "ZkaSessionMixer", written only when the logger's level lets them through.

#include <cstdint>
#include <string_view>

#include "buttoncontroller/ILogger.h"

namespace zka {

inline constexpr std::int32_t kLevelError = 0;
inline constexpr std::int32_t kLevelWarning = 1;
inline constexpr std::int32_t kLevelInfo = 2;
inline constexpr std::int32_t kLevelTrace = 3;

class LibraryLog {
 public:
  // logger may be null: nothing is written then.
  LibraryLog(Zelcor::Capture::Internal::ILogger* logger, const char16_t* functionName)
      : logger_(logger), functionName_(functionName) {}

  // Never throws: a failing logger must not turn into a failing session query.
  void Write(std::int32_t level, std::string_view utf8Message, std::int32_t line) const noexcept;

 private:
  Zelcor::Capture::Internal::ILogger* logger_;
  const char16_t* functionName_;
};

}  // namespace zka
