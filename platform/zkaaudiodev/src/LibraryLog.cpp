#include "LibraryLog.h"

#include <string>

#include "Utf16.h"

namespace zka {

void LibraryLog::Write(std::int32_t level, std::string_view utf8Message, std::int32_t line) const noexcept {
  if (logger_ == nullptr) {
    return;
  }
  try {
    if (level > logger_->GetLogLevel()) {
      return;
    }
    const std::u16string message = ToUtf16(utf8Message);
    logger_->Log(level, u"ZkaAudioDev", message.c_str(), u"ZkaSessionMixer", functionName_, line);
  } catch (...) {
  }
}

}  // namespace zka
