#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ZekoTalkWandWebAdapter/LogLevel.h"
#include "ZekoTalkWandWebAdapter/LogWriter.h"

namespace adapter {

// The adapter's level-filtered logger. Derived classes decide where a formatted line goes.
class ILogger {
 public:
  ILogger();
  ILogger(const ILogger&) = delete;
  ILogger& operator=(const ILogger&) = delete;

  virtual void WriteErrorLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize,
                                 std::int32_t errorCode) = 0;
  virtual void WriteWarningLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize) = 0;
  virtual void WriteInfoLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize) = 0;
  virtual void WriteTraceLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize) = 0;
  virtual ~ILogger();

  // Writes one line when the current level lets level through and a current writer exists.
  // Error lines carry errorCode; other levels ignore it.
  void Write(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
             const char16_t* functionName, std::int32_t errorCode, std::int32_t line);

  // Makes level the current level and its writer the current writer; false for other values.
  bool SetLevel(std::int32_t level);
  std::int32_t Level() const noexcept { return logLevel.load(); }

 protected:
  std::unique_ptr<LogWriterSet> writers;
  // Read by every logging thread, changed by the browser's log level request.
  std::atomic<std::int32_t> logLevel{LogLevelInfo};
};

}  // namespace adapter
