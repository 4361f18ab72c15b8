#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ZekoTalkWandWebAdapter/ILogger.h"

namespace testsupport {

// The adapter's logger with every line that passes its level kept, as the line writers get it.
class RecordingAdapterLogger final : public adapter::ILogger {
 public:
  struct Line {
    int level;
    std::u16string header;
    std::u16string message;
    std::uint32_t size;
    std::int32_t errorCode;
  };

  // The adapter starts at the info level; tests of trace lines ask for 3.
  explicit RecordingAdapterLogger(std::int32_t level = 2);

  void WriteErrorLogLine(const char16_t* header, const char16_t* message, std::uint32_t size,
                         std::int32_t errorCode) override;
  void WriteWarningLogLine(const char16_t* header, const char16_t* message, std::uint32_t size) override;
  void WriteInfoLogLine(const char16_t* header, const char16_t* message, std::uint32_t size) override;
  void WriteTraceLogLine(const char16_t* header, const char16_t* message, std::uint32_t size) override;

  // Level and UTF-8 message without its " [line]" tail of every line but trace lines.
  std::vector<std::pair<int, std::string>> Reported() const;

  std::vector<Line> lines;
};

}  // namespace testsupport
