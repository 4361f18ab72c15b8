#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "buttoncontroller/ILogger.h"

namespace Zelcor::Capture::Internal {

// The library's logger: filters by the target's level, serialises every call to the target,
// stamps the library's module name and offers the short forms the rest of the library uses.
// The order of the virtual operations is fixed: Log and GetLogLevel (from ILogger), the
// destructor, then the short forms.
class ZeKoLogger : public ILogger {
 public:
  // target may be null: the logger then answers level -1 and drops every record. The target is
  // never deleted.
  ZeKoLogger(const char16_t* moduleName, ILogger* target);
  ZeKoLogger(const ZeKoLogger&) = delete;
  ZeKoLogger& operator=(const ZeKoLogger&) = delete;

  // Passes the record on unchanged when the target's level allows it.
  void Log(std::int32_t level, const char16_t* module, const char16_t* message, const char16_t* className,
           const char16_t* functionName, std::int32_t line) override;
  // The target's level, -1 without a target.
  int GetLogLevel() override;

  virtual ~ZeKoLogger();

  virtual void Trace(const char16_t* message, const char16_t* className, const char16_t* functionName,
                     std::int32_t line);
  virtual void Info(const char16_t* message, const char16_t* className, const char16_t* functionName,
                    std::int32_t line);
  // "Error: " + message, plus " (Error code: <code>)" when code is not 0.
  virtual void Error(const char16_t* message, std::int32_t code, const char16_t* className,
                     const char16_t* functionName, std::int32_t line);
  virtual void Error(const char16_t* message, const char16_t* className, const char16_t* functionName,
                     std::int32_t line);
  // "[functionName] name = 'true'" or "... = 'false'", at info level.
  virtual void BoolValue(const char16_t* name, bool value, const char16_t* className, const char16_t* functionName,
                         std::int32_t line);
  // "[functionName] name = <value>", at info level.
  virtual void NumberValue(const char16_t* name, std::int32_t value, const char16_t* className,
                           const char16_t* functionName, std::int32_t line);
  virtual void TextValue(const char16_t* name, const char16_t* value, const char16_t* className,
                         const char16_t* functionName, std::int32_t line);

  // Decimal renderings for log texts.
  static std::u16string Decimal(long long value);
  static std::u16string DecimalUnsigned(unsigned long long value);

 private:
  std::u16string NamedValueText(const char16_t* name, const char16_t* functionName) const;

  std::u16string moduleName_;
  ILogger* target_;
  // Re-entrant, as the critical section it stands for: a target that logs back through this
  // logger on the same thread must not deadlock.
  std::recursive_mutex lock_;
};

}  // namespace Zelcor::Capture::Internal
