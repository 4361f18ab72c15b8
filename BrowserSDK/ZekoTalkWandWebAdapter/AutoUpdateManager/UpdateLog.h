#pragma once

#include <string>
#include <string_view>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/ErrorReport.h"
#include "ZekoTalkWandWebAdapter/LogLevel.h"
#include "runtime/UtfConversion.h"

// Browser lines of the update run. They go through the host's WriteLog, which holds the log lock,
// and are written from UTF-8 texts (URLs and paths are narrow).
namespace adapter {

// The update's class label; not the device commands' "ZekoTalkWandWebAdapter".
inline constexpr const char16_t* kUpdateClassLabel = u"ZeKoTalkWandWebAdapter";
inline constexpr const char16_t* kDoUpdate = u"DoUpdate";

inline std::u16string UpdateText(std::string_view utf8) {
  return runtime::Utf8ToUtf16Replacing(utf8);
}

}  // namespace adapter

#define UPDATE_LOG(host, level, className, function, utf8) \
  (host).WriteLog(level, ::adapter::kModuleLabel, ::adapter::UpdateText(utf8).c_str(), className, function, __LINE__)
#define UPDATE_ERROR(host, function, utf8) \
  UPDATE_LOG(host, ::adapter::LogLevelError, ::adapter::kUpdateClassLabel, function, utf8)
#define UPDATE_WARNING(host, function, utf8) \
  UPDATE_LOG(host, ::adapter::LogLevelWarning, ::adapter::kUpdateClassLabel, function, utf8)
#define UPDATE_INFO(host, function, utf8) \
  UPDATE_LOG(host, ::adapter::LogLevelInfo, ::adapter::kUpdateClassLabel, function, utf8)
// A failure of the run: the trace-log error line with code 0 and the browser's Error line, both
// with the place of the statement that reports it.
#define UPDATE_REPORT_ERROR(host, function, text) \
  do {                                            \
    TRACE_ERROR(0, ::adapter::TraceText(text));   \
    UPDATE_ERROR(host, function, text);           \
  } while (false)
