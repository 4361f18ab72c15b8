/*
 * Builds the text of a log line and hands it to the logger operation that matches the method the
 * caller invoked. Each Log method loads the owner pointer, formats the body, then a header stamped
 * with the current local time, and passes both on. Warnings, info and trace lines share one path,
 * while errors have their own because they carry an error code. Once a writer is detached, its
 * lines are dropped before any formatting is done.
 */
#include "ZekoTalkWandWebAdapter/LogWriter.h"

#include <chrono>
#include <cstdio>

#include "ZekoTalkWandWebAdapter/ILogger.h"
#include "runtime/UtfConversion.h"

namespace adapter {

namespace {

std::u16string Ascii(const char* text) {
  return runtime::Utf8ToUtf16Replacing(text);
}

}  // namespace

// tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 2 print as 2024-03. The
// stamp ends in a space, and the dots belong to class and function: with a null module, class A
// gives ".A" straight after that space.
std::u16string LogWriter::FormatHeader(const std::tm& localTime, int milliseconds, const char16_t* module,
                                       const char16_t* className, const char16_t* functionName) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d-%02d-%02d %02d:%02d:%02d.%03d ", localTime.tm_year + 1900,
                localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min, localTime.tm_sec,
                milliseconds);
  std::u16string header = Ascii(stamp);
  if (module != nullptr) {
    header += module;
  }
  if (className != nullptr) {
    header += u'.';
    header += className;
  }
  if (functionName != nullptr) {
    header += u'.';
    header += functionName;
  }
  return header;
}

std::u16string LogWriter::FormatBody(const char16_t* message, std::int32_t line) {
  std::u16string body = message != nullptr ? std::u16string(message) : std::u16string();
  body += u" [";
  body += Ascii(std::to_string(line).c_str());
  body += u']';
  return body;
}

std::u16string LogWriter::Header(const char16_t* module, const char16_t* className,
                                 const char16_t* functionName) const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The remainder keeps only the part below a second, because the whole seconds are printed from
  // the tm: 1500 ms since the epoch leaves 500.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm localTime{};
  // localtime_r fills the caller's own tm, so threads that log at the same time do not overwrite a
  // shared buffer as they could with localtime.
  localtime_r(&seconds, &localTime);
  return FormatHeader(localTime, static_cast<int>(milliseconds), module, className, functionName);
}

void LogWriter::LogError(const char16_t* module, const char16_t* message, const char16_t* className,
                         const char16_t* functionName, std::int32_t errorCode, std::int32_t line) {
  // Loaded once into a local, so that the null check and the call use the same pointer even if
  // Detach runs in between. Detach does not wait for such a call, so the logger must outlive it.
  ILogger* owner = logger.load();
  if (owner == nullptr) {
    return;
  }
  const std::u16string body = FormatBody(message, line);
  owner->WriteErrorLogLine(Header(module, className, functionName).c_str(), body.c_str(),
                           static_cast<std::uint32_t>(body.size()), errorCode);
}

// The member pointer picks the level, which lets three levels share the null check and the
// formatting. WriteErrorLogLine takes one more argument and so does not fit WriteLine.
void LogWriter::Forward(WriteLine write, const char16_t* module, const char16_t* message, const char16_t* className,
                        const char16_t* functionName, std::int32_t line) {
  ILogger* owner = logger.load();
  if (owner == nullptr) {
    return;
  }
  const std::u16string body = FormatBody(message, line);
  (owner->*write)(Header(module, className, functionName).c_str(), body.c_str(),
                  static_cast<std::uint32_t>(body.size()));
}

void LogWriter::LogWarning(const char16_t* module, const char16_t* message, const char16_t* className,
                           const char16_t* functionName, std::int32_t line) {
  Forward(&ILogger::WriteWarningLogLine, module, message, className, functionName, line);
}

void LogWriter::LogInfo(const char16_t* module, const char16_t* message, const char16_t* className,
                        const char16_t* functionName, std::int32_t line) {
  Forward(&ILogger::WriteInfoLogLine, module, message, className, functionName, line);
}

void LogWriter::LogTrace(const char16_t* module, const char16_t* message, const char16_t* className,
                         const char16_t* functionName, std::int32_t line) {
  Forward(&ILogger::WriteTraceLogLine, module, message, className, functionName, line);
}

// The result points into the set and lives as long as it does. A level outside 0 to 3, such as 4
// or -1, gives null, which the caller has to check for.
LogWriter* LogWriterSet::WriterFor(std::int32_t level) noexcept {
  switch (level) {
    case LogLevelError:
      return &errorWriter;
    case LogLevelWarning:
      return &warningWriter;
    case LogLevelInfo:
      return &infoWriter;
    case LogLevelTrace:
      return &traceWriter;
    default:
      return nullptr;
  }
}

// current keeps its value: it still points at a writer of the set, whose Log methods now return
// early.
void LogWriterSet::DetachAll() noexcept {
  errorWriter.Detach();
  warningWriter.Detach();
  infoWriter.Detach();
  traceWriter.Detach();
}

}  // namespace adapter
