#pragma once

// Helpers for the audio library tests: a controlled session environment and a logger that keeps
// what it is given.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ScopedSessionEnvironment.h"
#include "buttoncontroller/ILogger.h"

namespace zka_test {

using session_test::HostName;
using session_test::ScopedSessionEnvironment;

struct LogRecord {
  std::int32_t level = 0;
  std::u16string module;
  std::u16string message;
  std::u16string className;
  std::u16string functionName;
  std::int32_t line = 0;
};

class RecordingLogger final : public Zelcor::Capture::Internal::ILogger {
 public:
  explicit RecordingLogger(int level) : level_(level) {}

  void Log(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
           const char16_t* functionName, std::int32_t line) override;
  int GetLogLevel() override { return level_; }

  const std::vector<LogRecord>& Records() const { return records_; }
  // Messages as narrow text (the tests use ASCII names only).
  std::vector<std::string> Messages() const;

 private:
  int level_;
  std::vector<LogRecord> records_;
};

std::string Narrow(const std::u16string& text);

}  // namespace zka_test
