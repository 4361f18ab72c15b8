#pragma once

#include <cstdint>
#include <string>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "runtime/UtfConversion.h"

// A failure of the adapter is reported twice: as a trace-log error line with its number and as an
// error line that reaches the browser while a sender is registered. Both carry the source line of
// the reporting statement, the trace line its file too. The trace line is written first.
namespace adapter {

inline const char* TraceText(const char* text) {
  return text;
}
inline const char* TraceText(const std::string& text) {
  return text.c_str();
}

// The two lines with a text and a code each.
inline void ReportError(ILogger& logger, const char16_t* function, const char* file, int line, std::int32_t traceCode,
                        const char* traceText, std::int32_t logCode, const char16_t* logText) {
  fnLOGNumErr(tracelog::kModule, file, line, traceCode, traceText);
  logger.Write(LogLevelError, kModuleLabel, logText, kAppClassLabel, function, logCode, line);
}

// One code, and a browser text that differs from the trace text.
inline void ReportError(ILogger& logger, const char16_t* function, const char* file, int line, std::int32_t code,
                        const char* traceText, const char16_t* logText) {
  ReportError(logger, function, file, line, code, traceText, code, logText);
}

// One code and one text (UTF-8) for both lines.
inline void ReportError(ILogger& logger, const char16_t* function, const char* file, int line, std::int32_t code,
                        const char* text) {
  ReportError(logger, function, file, line, code, text, code, runtime::Utf8ToUtf16Replacing(text).c_str());
}

}  // namespace adapter

#define ZK_REPORT_PLACE ::adapter::tracelog::SourceName(__FILE__), __LINE__

// The same text in both lines.
#define ADAPTER_REPORT_ERROR(logger, function, text, code) \
  ::adapter::ReportError(logger, function, ZK_REPORT_PLACE, code, ::adapter::TraceText(text))
// A browser text that differs from the trace text.
#define ADAPTER_REPORT_ERROR_TEXTS(logger, function, traceText, logText, code)                     \
  ::adapter::ReportError(logger, function, ZK_REPORT_PLACE, code, ::adapter::TraceText(traceText), \
                         ::adapter::LogText(logText))
// Texts and codes that differ between the two lines.
#define ADAPTER_REPORT_ERROR_CODES(logger, function, traceText, traceCode, logText, logCode)                     \
  ::adapter::ReportError(logger, function, ZK_REPORT_PLACE, traceCode, ::adapter::TraceText(traceText), logCode, \
                         ::adapter::LogText(logText))
