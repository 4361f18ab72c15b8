#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterLogger.h"

#include "ZekoTalkWandWebAdapter/Protocol.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/UtfConversion.h"

namespace adapter {

namespace member = protocol::member;

namespace {

std::u16string_view View(const char16_t* text) {
  return text != nullptr ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

ZekoTalkWandWebAdapterLogger::~ZekoTalkWandWebAdapterLogger() {
  app.store(nullptr);
}

Json::Value ZekoTalkWandWebAdapterLogger::BuildLogMessage(std::uint32_t senderId, std::int32_t level,
                                                          const char16_t* header, const char16_t* message,
                                                          std::uint32_t messageSize,
                                                          std::optional<std::int32_t> errorCode) {
  Json::Value logMessage(Json::objectValue);
  logMessage[member::kSenderId] = Json::UInt(senderId);
  logMessage[member::kType] = protocol::LogMessage;
  logMessage[member::kLogMessage] = runtime::Utf16ToUtf8Strict(View(message)).value_or(std::string());
  logMessage[member::kLogMethod] = runtime::Utf16ToUtf8Strict(View(header)).value_or(std::string());
  if (errorCode) {
    logMessage[member::kLogError] = Json::Int(*errorCode);
  }
  logMessage[member::kLogMessageSize] = Json::UInt(messageSize);
  logMessage[member::kLogLevel] = level;
  return logMessage;
}

Json::Value ZekoTalkWandWebAdapterLogger::BuildNotificationMessage(std::uint32_t senderId, const char16_t* title,
                                                                   const char16_t* text) {
  Json::Value notification(Json::objectValue);
  notification[member::kSenderId] = Json::UInt(senderId);
  notification[member::kType] = protocol::Notification;
  notification[member::kTitle] = runtime::Utf16ToUtf8Replacing(View(title));
  notification[member::kText] = runtime::Utf16ToUtf8Replacing(View(text));
  return notification;
}

void ZekoTalkWandWebAdapterLogger::Send(std::int32_t level, const char16_t* header, const char16_t* message,
                                        std::uint32_t messageSize, std::optional<std::int32_t> errorCode,
                                        const char* failureText) {
  ZekoTalkWandWebAdapterApp* application = app.load();
  if (application == nullptr) {
    return;
  }
  const std::uint32_t senderId = application->RegisteredSenderId();
  if (senderId == protocol::kNoRegisteredSender) {
    return;
  }
  if (!application->WriteJsonToFile(BuildLogMessage(senderId, level, header, message, messageSize, errorCode))) {
    TRACE_ERROR(0, failureText);
  }
}

void ZekoTalkWandWebAdapterLogger::WriteErrorLogLine(const char16_t* header, const char16_t* message,
                                                     std::uint32_t messageSize, std::int32_t errorCode) {
  Send(LogLevelError, header, message, messageSize, errorCode,
       "ZekoTalkWandWebAdapterLogger::WriteErrorLogLine() Error while writing JSON to file.");
}

void ZekoTalkWandWebAdapterLogger::WriteWarningLogLine(const char16_t* header, const char16_t* message,
                                                       std::uint32_t messageSize) {
  Send(LogLevelWarning, header, message, messageSize, std::nullopt,
       "ZekoTalkWandWebAdapterLogger::WriteWarningLogLine() Error while writing JSON to file.");
}

void ZekoTalkWandWebAdapterLogger::WriteInfoLogLine(const char16_t* header, const char16_t* message,
                                                    std::uint32_t messageSize) {
  Send(LogLevelInfo, header, message, messageSize, std::nullopt,
       "ZekoTalkWandWebAdapterLogger::WriteInfoLogLine() Error while writing JSON to file.");
}

void ZekoTalkWandWebAdapterLogger::WriteTraceLogLine(const char16_t* header, const char16_t* message,
                                                     std::uint32_t messageSize) {
  Send(LogLevelTrace, header, message, messageSize, std::nullopt,
       "ZekoTalkWandWebAdapterLogger::WriteTraceLogLine() Error while writing JSON to file.");
}

}  // namespace adapter
