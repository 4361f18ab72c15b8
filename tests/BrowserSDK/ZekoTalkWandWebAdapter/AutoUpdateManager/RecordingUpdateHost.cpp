/*
 * Keeps the log lines and notifications of an update run, converted to UTF-8, and hands out copies
 * of them; one mutex guards both lists, so a run on one thread can write while a test on another
 * reads.
 */
#include "RecordingUpdateHost.h"

#include "runtime/UtfConversion.h"

namespace updatetest {

namespace {

// A null text becomes "(null)", which keeps it apart from an empty one in what the tests compare.
std::string Utf8(const char16_t* text) {
  return text == nullptr ? std::string("(null)") : runtime::Utf16ToUtf8Replacing(text);
}

}  // namespace

void RecordingUpdateHost::WriteLog(std::int32_t level, const char16_t* module, const char16_t* message,
                                   const char16_t* className, const char16_t* functionName, std::int32_t line) {
  std::lock_guard lock(mutex_);
  lines_.push_back({level, Utf8(module), Utf8(message), Utf8(className), Utf8(functionName), line});
}

void RecordingUpdateHost::SendNotification(const char16_t* title, const char16_t* text) {
  std::lock_guard lock(mutex_);
  notifications_.push_back({Utf8(title), Utf8(text)});
}

// The copy is made under the lock, so a caller can walk it while further lines arrive.
std::vector<RecordingUpdateHost::Line> RecordingUpdateHost::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::pair<int, std::string>> RecordingUpdateHost::Messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<int, std::string>> messages;
  for (const Line& line : lines_) {
    messages.emplace_back(line.level, line.message);
  }
  return messages;
}

std::vector<RecordingUpdateHost::Notification> RecordingUpdateHost::Notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

}  // namespace updatetest
