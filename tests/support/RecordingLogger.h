#pragma once

// Host logger for the tests of the libraries that log through the contract's ILogger: keeps every
// record it is given (it does not filter, so a record that the library should have held back shows
// up), with the thread it came from.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "buttoncontroller/ILogger.h"

namespace testsupport {

struct LogRecord {
  int level = 0;
  std::string module;
  std::string message;
  std::string className;
  std::string functionName;
  std::int32_t line = 0;
  std::thread::id thread;
};

// Readable in test failures.
void PrintTo(const LogRecord& record, std::ostream* out);

class RecordingLogger final : public Zelcor::Capture::Internal::ILogger {
 public:
  explicit RecordingLogger(int level = 3) : level_(level) {}

  void Log(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
           const char16_t* functionName, std::int32_t line) override;
  int GetLogLevel() override { return level_.load(); }

  void SetLevel(int level) { level_.store(level); }

  std::vector<LogRecord> Records() const;
  std::size_t Size() const;
  // Records written from index on (Size() taken before an operation gives that operation's records).
  std::vector<LogRecord> Since(std::size_t index) const;
  // Messages of level and below that came from the button controller library's own classes, in order.
  std::vector<std::string> Messages(int maxLevel = 2, std::size_t since = 0) const;
  // Every message, in order, whoever wrote it.
  std::vector<std::string> Texts() const;
  bool Has(int level, std::string_view message) const;
  std::size_t Count(std::string_view message) const;
  void Clear();

  // Waits (as a guard against a hang, not as a measure) until a record matches.
  bool WaitFor(const std::function<bool(const LogRecord&)>& match,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  // True if Log was ever entered while another call of Log was still running.
  bool SawOverlappingCalls() const { return overlapped_.load(); }

 private:
  std::atomic<int> level_;
  std::atomic<int> inFlight_{0};
  std::atomic<bool> overlapped_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<LogRecord> records_;
};

// Classes the button controller library writes its own records with (the audio library writes its
// records through the same logger under its own names).
bool IsLibraryClass(std::string_view className);

}  // namespace testsupport
