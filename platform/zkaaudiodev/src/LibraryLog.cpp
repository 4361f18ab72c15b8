#include "LibraryLog.h"

#include <string>

#include "runtime/ErrorBoundary.h"
#include "runtime/UtfConversion.h"

namespace zka {

void LibraryLog::Write(std::int32_t level, std::string_view utf8Message, std::int32_t line) const noexcept {
  if (logger_ == nullptr) {
    return;
  }
  runtime::ContainExceptions("a log line that cannot be written must not fail the library's call", [&] {
    if (level > logger_->GetLogLevel()) {
      return;
    }
    // Environment values are whatever the session put there: a malformed one is still logged.
    const std::u16string message = runtime::Utf8ToUtf16Replacing(utf8Message);
    logger_->Log(level, u"ZkaAudioDev", message.c_str(), u"ZkaSessionMixer", functionName_, line);
  });
}

}  // namespace zka
