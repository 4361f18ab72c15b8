#include "RecordingAdapterLogger.h"

#include "runtime/UtfConversion.h"

namespace testsupport {

RecordingAdapterLogger::RecordingAdapterLogger(std::int32_t level) {
  SetLevel(level);
}

void RecordingAdapterLogger::WriteErrorLogLine(const char16_t* header, const char16_t* message, std::uint32_t size,
                                               std::int32_t errorCode) {
  lines.push_back({0, header, message, size, errorCode});
}

void RecordingAdapterLogger::WriteWarningLogLine(const char16_t* header, const char16_t* message, std::uint32_t size) {
  lines.push_back({1, header, message, size, 0});
}

void RecordingAdapterLogger::WriteInfoLogLine(const char16_t* header, const char16_t* message, std::uint32_t size) {
  lines.push_back({2, header, message, size, 0});
}

void RecordingAdapterLogger::WriteTraceLogLine(const char16_t* header, const char16_t* message, std::uint32_t size) {
  lines.push_back({3, header, message, size, 0});
}

std::vector<std::pair<int, std::string>> RecordingAdapterLogger::Reported() const {
  std::vector<std::pair<int, std::string>> reported;
  for (const Line& line : lines) {
    if (line.level < 3) {
      const std::string message = runtime::Utf16ToUtf8Strict(line.message).value_or(std::string());
      reported.emplace_back(line.level, message.substr(0, message.rfind(" [")));
    }
  }
  return reported;
}

}  // namespace testsupport
