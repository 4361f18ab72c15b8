#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include <json/value.h>

#include "ZekoTalkWandWebAdapter/ILogger.h"

namespace adapter {

class ZekoTalkWandWebAdapterApp;

// Sends log lines to the browser as log messages while a sender is registered.
class ZekoTalkWandWebAdapterLogger : public ILogger {
 public:
  explicit ZekoTalkWandWebAdapterLogger(ZekoTalkWandWebAdapterApp* application) noexcept : app(application) {}
  ~ZekoTalkWandWebAdapterLogger() override;

  void WriteErrorLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize,
                         std::int32_t errorCode) override;
  void WriteWarningLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize) override;
  void WriteInfoLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize) override;
  void WriteTraceLogLine(const char16_t* header, const char16_t* message, std::uint32_t messageSize) override;

  // The log message of one line; "logError" only for errors. Invalid UTF-16 gives empty text.
  static Json::Value BuildLogMessage(std::uint32_t senderId, std::int32_t level, const char16_t* header,
                                     const char16_t* message, std::uint32_t messageSize,
                                     std::optional<std::int32_t> errorCode);
  // A title and a text for the user; invalid UTF-16 is replaced, not dropped.
  static Json::Value BuildNotificationMessage(std::uint32_t senderId, const char16_t* title, const char16_t* text);

 private:
  void Send(std::int32_t level, const char16_t* header, const char16_t* message, std::uint32_t messageSize,
            std::optional<std::int32_t> errorCode, const char* failureText);

  std::atomic<ZekoTalkWandWebAdapterApp*> app;
};

}  // namespace adapter
