/*
 * Filters log lines by level and passes them to the writer chosen for the current level. SetLevel
 * stores the level and its writer together, and Write reads both without a lock, through atomics.
 */
#include "ZekoTalkWandWebAdapter/ILogger.h"

namespace adapter {

ILogger::ILogger() : writers(std::make_unique<LogWriterSet>(this)) {}

ILogger::~ILogger() {
  if (writers) {
    // Cleared first, so that a Write arriving during teardown finds no current writer and returns.
    writers->current.store(nullptr);
    writers->DetachAll();
    writers.reset();
  }
}

void ILogger::Write(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
                    const char16_t* functionName, std::int32_t errorCode, std::int32_t line) {
  // Levels count upwards in detail: a line passes when its level is not above the current one.
  if (logLevel.load() < level || !writers) {
    return;
  }
  LogWriter* current = writers->current.load();
  if (current == nullptr) {
    return;
  }
  switch (level) {
    case LogLevelError:
      current->LogError(module, message, className, functionName, errorCode, line);
      break;
    case LogLevelWarning:
      current->LogWarning(module, message, className, functionName, line);
      break;
    case LogLevelInfo:
      current->LogInfo(module, message, className, functionName, line);
      break;
    case LogLevelTrace:
      current->LogTrace(module, message, className, functionName, line);
      break;
    default:
      break;
  }
}

bool ILogger::SetLevel(std::int32_t level) {
  if (!IsValidLogLevel(level)) {
    return false;
  }
  if (writers) {
    logLevel.store(level);
    writers->current.store(writers->WriterFor(level));
  }
  return true;
}

}  // namespace adapter
