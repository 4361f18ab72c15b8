#pragma once

#include <string>

#include "ZekoTalkWandWebAdapter/ILogger.h"

// Lines that the adapter's own code writes through its logger (they reach the browser while a
// sender is registered). The macros add the source line of the logging statement.
namespace adapter {

inline constexpr const char16_t* kModuleLabel = u"ZeKoTalkWandWebAdapter";
inline constexpr const char16_t* kAppClassLabel = u"ZekoTalkWandWebAdapterApp";
inline constexpr const char16_t* kAdapterClassLabel = u"ZekoTalkWandWebAdapter";

inline const char16_t* LogText(const char16_t* text) {
  return text;
}
inline const char16_t* LogText(const std::u16string& text) {
  return text.c_str();
}

}  // namespace adapter

#define ADAPTER_LOG(logger, level, className, function, message, code) \
  (logger).Write(level, ::adapter::kModuleLabel, ::adapter::LogText(message), className, function, code, __LINE__)
#define ADAPTER_LOG_ERROR(logger, function, message, code) \
  ADAPTER_LOG(logger, ::adapter::LogLevelError, ::adapter::kAppClassLabel, function, message, code)
#define ADAPTER_LOG_WARNING(logger, function, message) \
  ADAPTER_LOG(logger, ::adapter::LogLevelWarning, ::adapter::kAppClassLabel, function, message, 0)
#define ADAPTER_LOG_INFO(logger, function, message) \
  ADAPTER_LOG(logger, ::adapter::LogLevelInfo, ::adapter::kAppClassLabel, function, message, 0)
#define ADAPTER_LOG_TRACE(logger, function, message) \
  ADAPTER_LOG(logger, ::adapter::LogLevelTrace, ::adapter::kAppClassLabel, function, message, 0)
