#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "EntryFormatter.h"
#include "LogFile.h"
#include "LogFilter.h"
#include "LogSettings.h"
#include "VariableFormat.h"

namespace plxlog {

// The process's trace log behind the exported functions: settings, filters and the file, guarded
// by one mutex so that every thread may write.
class TraceLog {
 public:
  static TraceLog& Instance();

  void Init(const char* iniPath);
  void Function(const EntrySource& source, const char* text);
  void Comment(const EntrySource& source, const char* text);
  void Variable(const EntrySource& source, const char* name, const char* format, const VariableValue& value);
  void NumErr(const EntrySource& source, std::int32_t errorNumber, const char* text);

 private:
  TraceLog() = default;

  bool Enabled() const { return settings_ && settings_->enable; }
  void Write(EntryKind kind, const EntrySource& source, std::string_view text);

  std::mutex mutex_;
  std::optional<LogSettings> settings_;  // empty until fnLOGInit: entries are dropped
  LogFilter functionFilter_;
  LogFilter variableFilter_;
  LogFilter commentFilter_;
  std::unique_ptr<LogFile> file_;
};

}  // namespace plxlog
