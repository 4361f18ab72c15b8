#include "SessionTestSupport.h"

namespace zka_test {

void RecordingLogger::Log(std::int32_t level, const char16_t* module, const char16_t* message,
                          const char16_t* className, const char16_t* functionName, std::int32_t line) {
  records_.push_back(LogRecord{level, module, message, className, functionName, line});
}

std::vector<std::string> RecordingLogger::Messages() const {
  std::vector<std::string> messages;
  for (const auto& record : records_) {
    messages.push_back(Narrow(record.message));
  }
  return messages;
}

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) {
    narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return narrow;
}

}  // namespace zka_test
