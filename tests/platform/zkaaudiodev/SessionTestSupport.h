#pragma once

// Helpers for the audio library tests: a controlled session environment and a logger that keeps
// what it is given.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ILogger.h"

namespace zka_test {

// Clears every variable that can mark a session or name a client for the lifetime of the object
// and puts the process environment back as it was afterwards, so that the machine running the
// tests (perhaps itself a remote session) does not decide their outcome.
class ScopedSessionEnvironment {
 public:
  ScopedSessionEnvironment();
  ~ScopedSessionEnvironment();
  ScopedSessionEnvironment(const ScopedSessionEnvironment&) = delete;
  ScopedSessionEnvironment& operator=(const ScopedSessionEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
  std::vector<std::string> setByTest_;
};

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
std::string HostName();

}  // namespace zka_test
