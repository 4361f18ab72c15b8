#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

namespace adapter {

class ILogger;

// Formats a line (header with local time and labels, body with the source line) and hands it to
// the logger operation of the level the caller invoked. Any of the strings may be null.
class LogWriter {
 public:
  explicit LogWriter(ILogger* owner) noexcept : logger(owner) {}
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  virtual void LogError(const char16_t* module, const char16_t* message, const char16_t* className,
                        const char16_t* functionName, std::int32_t errorCode, std::int32_t line);
  virtual void LogWarning(const char16_t* module, const char16_t* message, const char16_t* className,
                          const char16_t* functionName, std::int32_t line);
  virtual void LogInfo(const char16_t* module, const char16_t* message, const char16_t* className,
                       const char16_t* functionName, std::int32_t line);
  virtual void LogTrace(const char16_t* module, const char16_t* message, const char16_t* className,
                        const char16_t* functionName, std::int32_t line);
  virtual ~LogWriter() = default;

  // The owning logger goes away: from now on lines are dropped.
  void Detach() noexcept { logger.store(nullptr); }

  // "2024-03-05 09:07:02.045 module.class.function" (labels that are null are left out).
  static std::u16string FormatHeader(const std::tm& localTime, int milliseconds, const char16_t* module,
                                     const char16_t* className, const char16_t* functionName);
  // "message [line]".
  static std::u16string FormatBody(const char16_t* message, std::int32_t line);

 private:
  using WriteLine = void (ILogger::*)(const char16_t*, const char16_t*, std::uint32_t);
  void Forward(WriteLine write, const char16_t* module, const char16_t* message, const char16_t* className,
               const char16_t* functionName, std::int32_t line);
  std::u16string Header(const char16_t* module, const char16_t* className, const char16_t* functionName) const;

  std::atomic<ILogger*> logger;
};

// One writer per level, so that the set's current writer names the current level. They behave
// alike: the operation the caller invokes decides the level of a line.
class ErrorLevelWriter : public LogWriter {
  using LogWriter::LogWriter;
};
class WarningLevelWriter : public LogWriter {
  using LogWriter::LogWriter;
};
class InfoLevelWriter : public LogWriter {
  using LogWriter::LogWriter;
};
class TraceLevelWriter : public LogWriter {
  using LogWriter::LogWriter;
};

struct LogWriterSet {
  explicit LogWriterSet(ILogger* owner) noexcept
      : current(&infoWriter), errorWriter(owner), warningWriter(owner), infoWriter(owner), traceWriter(owner) {}

  LogWriter* WriterFor(std::int32_t level) noexcept;
  void DetachAll() noexcept;

  std::atomic<LogWriter*> current;
  ErrorLevelWriter errorWriter;
  WarningLevelWriter warningWriter;
  InfoLevelWriter infoWriter;
  TraceLevelWriter traceWriter;
};

}  // namespace adapter
