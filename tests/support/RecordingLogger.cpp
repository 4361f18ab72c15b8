#include "RecordingLogger.h"

#include <algorithm>

#include "TestText.h"

namespace testsupport {

namespace {
std::string Text(const char16_t* text) {
  return text == nullptr ? std::string("<null>") : Utf8(text);
}
}  // namespace

void RecordingLogger::Log(std::int32_t level, const char16_t* module, const char16_t* message,
                          const char16_t* className, const char16_t* functionName, std::int32_t line) {
  if (inFlight_.fetch_add(1) != 0) {
    overlapped_.store(true);
  }
  LogRecord record{
      level, Text(module), Text(message), Text(className), Text(functionName), line, std::this_thread::get_id()};
  // Widen the window in which a second, unserialised call would be seen.
  std::this_thread::yield();
  {
    std::lock_guard lock(mutex_);
    records_.push_back(std::move(record));
  }
  inFlight_.fetch_sub(1);
  added_.notify_all();
}

std::vector<LogRecord> RecordingLogger::Records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::size_t RecordingLogger::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

std::vector<LogRecord> RecordingLogger::Since(std::size_t index) const {
  std::lock_guard lock(mutex_);
  if (index >= records_.size()) {
    return {};
  }
  return {records_.begin() + static_cast<std::ptrdiff_t>(index), records_.end()};
}

std::vector<std::string> RecordingLogger::Messages(int maxLevel, std::size_t since) const {
  std::vector<std::string> messages;
  for (const LogRecord& record : Since(since)) {
    if (record.level <= maxLevel && IsLibraryClass(record.className)) {
      messages.push_back(record.message);
    }
  }
  return messages;
}

std::vector<std::string> RecordingLogger::Texts() const {
  std::vector<std::string> texts;
  for (const LogRecord& record : Records()) {
    texts.push_back(record.message);
  }
  return texts;
}

bool RecordingLogger::Has(int level, std::string_view message) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [&](const LogRecord& record) { return record.level == level && record.message == message; });
}

std::size_t RecordingLogger::Count(std::string_view message) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(records_.begin(), records_.end(),
                                                [&](const LogRecord& record) { return record.message == message; }));
}

void RecordingLogger::Clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

bool RecordingLogger::WaitFor(const std::function<bool(const LogRecord&)>& match,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return added_.wait_for(lock, timeout, [&] { return std::any_of(records_.begin(), records_.end(), match); });
}

void PrintTo(const LogRecord& record, std::ostream* out) {
  *out << "{" << record.level << " " << record.module << " " << record.className << "::" << record.functionName << " \""
       << record.message << "\"}";
}

bool IsLibraryClass(std::string_view className) {
  return className == "IButtonController" || className == "ButtonDevice" || className == "ButtonDeviceNotifyHandler" ||
         className == "ButtonControllerFactory";
}

}  // namespace testsupport
