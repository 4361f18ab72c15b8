/*
 * Forwards log records to one target, one at a time. The short forms build their text without the
 * lock and then go through Log, which tests the level and forwards under it. Errors use level 0,
 * info 2 and trace 3, so a higher target level lets more through. As the target is itself an
 * ILogger, loggers can be stacked, each taking its own lock before calling the next.
 */
#include "ZeKoLogger.h"

#include <string>

namespace Zelcor::Capture::Internal {

namespace {

// Converts char by char, which is right for ASCII only; the digits and minus sign from
// std::to_string qualify.
std::u16string Widen(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Appending a null pointer to a std::u16string is undefined, so optional texts pass through here
// first.
const char16_t* OrEmpty(const char16_t* text) {
  return text != nullptr ? text : u"";
}

}  // namespace

ZeKoLogger::ZeKoLogger(const char16_t* moduleName, ILogger* target)
    : moduleName_(moduleName != nullptr ? moduleName : u""), target_(target) {}

ZeKoLogger::~ZeKoLogger() = default;

void ZeKoLogger::Log(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
                     const char16_t* functionName, std::int32_t line) {
  std::lock_guard lock(lock_);
  // With a target level of 2, errors (0) and info (2) pass and trace (3) is dropped. A level of -1
  // drops errors too.
  if (target_ != nullptr && target_->GetLogLevel() >= level) {
    target_->Log(level, module, message, className, functionName, line);
  }
}

// The -1 lies below the error level, so a logger stacked on one without a target drops everything
// as well.
int ZeKoLogger::GetLogLevel() {
  std::lock_guard lock(lock_);
  return target_ != nullptr ? target_->GetLogLevel() : -1;
}

void ZeKoLogger::Trace(const char16_t* message, const char16_t* className, const char16_t* functionName,
                       std::int32_t line) {
  Log(3, moduleName_.c_str(), message, className, functionName, line);
}

void ZeKoLogger::Info(const char16_t* message, const char16_t* className, const char16_t* functionName,
                      std::int32_t line) {
  Log(2, moduleName_.c_str(), message, className, functionName, line);
}

// The text is built before the level is known, so a dropped record still costs the formatting.
// "open failed" with code 5 becomes "Error: open failed (Error code: 5)".
void ZeKoLogger::Error(const char16_t* message, std::int32_t code, const char16_t* className,
                       const char16_t* functionName, std::int32_t line) {
  std::u16string text = u"Error: ";
  text += OrEmpty(message);
  if (code != 0) {
    text += u" (Error code: " + Decimal(code) + u")";
  }
  Log(0, moduleName_.c_str(), text.c_str(), className, functionName, line);
}

void ZeKoLogger::Error(const char16_t* message, const char16_t* className, const char16_t* functionName,
                       std::int32_t line) {
  const std::u16string text = u"Error: " + std::u16string(OrEmpty(message));
  Log(0, moduleName_.c_str(), text.c_str(), className, functionName, line);
}

void ZeKoLogger::BoolValue(const char16_t* name, bool value, const char16_t* className, const char16_t* functionName,
                           std::int32_t line) {
  const std::u16string text = NamedValueText(name, functionName) + (value ? u"'true'" : u"'false'");
  Log(2, moduleName_.c_str(), text.c_str(), className, functionName, line);
}

void ZeKoLogger::NumberValue(const char16_t* name, std::int32_t value, const char16_t* className,
                             const char16_t* functionName, std::int32_t line) {
  const std::u16string text = NamedValueText(name, functionName) + Decimal(value);
  Log(2, moduleName_.c_str(), text.c_str(), className, functionName, line);
}

void ZeKoLogger::TextValue(const char16_t* name, const char16_t* value, const char16_t* className,
                           const char16_t* functionName, std::int32_t line) {
  const std::u16string text = NamedValueText(name, functionName) + OrEmpty(value);
  Log(2, moduleName_.c_str(), text.c_str(), className, functionName, line);
}

std::u16string ZeKoLogger::Decimal(long long value) {
  return Widen(std::to_string(value));
}

// Separate from Decimal so that values above the long long range are not printed as negative.
std::u16string ZeKoLogger::DecimalUnsigned(unsigned long long value) {
  return Widen(std::to_string(value));
}

// The first piece is made a std::u16string because two character pointers cannot be added.
std::u16string ZeKoLogger::NamedValueText(const char16_t* name, const char16_t* functionName) const {
  return u"[" + std::u16string(OrEmpty(functionName)) + u"] " + OrEmpty(name) + u" = ";
}

}  // namespace Zelcor::Capture::Internal
