#include "ZekoTalkWandWebAdapter/RequestDispatcher.h"

#include <string>
#include <utility>

#include "ZekoTalkWandWebAdapter/AdapterLog.h"
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/UpdateLog.h"
#include "ZekoTalkWandWebAdapter/DeviceCommands.h"
#include "ZekoTalkWandWebAdapter/ErrorReport.h"
#include "ZekoTalkWandWebAdapter/JsonCodec.h"
#include "ZekoTalkWandWebAdapter/Protocol.h"
#include "ZekoTalkWandWebAdapter/TraceLog.h"
#include "ZekoTalkWandWebAdapter/ZekoTalkWandWebAdapterApp.h"
#include "runtime/LastError.h"

namespace adapter {

using namespace protocol;

namespace {

constexpr auto kMissingSenderId = static_cast<std::uint32_t>(kMissingMemberValue);

constexpr const char16_t* kHandleJsonData = u"HandleJsonData";
constexpr const char16_t* kGetControlDevice = u"GetControlDevice";

}  // namespace

void RequestDispatcher::Reject(const char* reason) {
  ADAPTER_REPORT_ERROR(app_.Logger(), kHandleJsonData, reason, 0);
}

bool RequestDispatcher::ReadEnvelope(const Json::Value& request, std::int32_t& kind, std::uint32_t& senderId) {
  // Anything the browser sends must be survivable: only exact integers of the right range count.
  if (!request.isObject()) {
    Reject("Request dropped: not a JSON object.");
    return false;
  }
  kind = kMissingMemberValue;
  if (request.isMember(member::kType)) {
    if (!request[member::kType].isInt()) {
      Reject("Request dropped: \"type\" is not an integer.");
      return false;
    }
    kind = request[member::kType].asInt();
  }
  senderId = kMissingSenderId;
  if (request.isMember(member::kSenderId)) {
    if (!request[member::kSenderId].isUInt()) {
      Reject("Request dropped: \"senderId\" is not an unsigned 32-bit integer.");
      return false;
    }
    senderId = request[member::kSenderId].asUInt();
  }
  return true;
}

void RequestDispatcher::Reply(const Json::Value& reply) {
  app_.WriteJsonToFile(reply);
}

void RequestDispatcher::HandleJsonData(Json::Value& request) {
  TRACE_SCOPE("HandleJsonData");
  ILogger& logger = app_.Logger();
  ADAPTER_LOG_TRACE(logger, kHandleJsonData, u"ENTER");
  std::int32_t kind = kMissingMemberValue;
  std::uint32_t senderId = kMissingSenderId;
  if (ReadEnvelope(request, kind, senderId)) {
    request[member::kErrorCode] = 0;
    request[member::kSenderId] = Json::UInt(app_.RegisteredSenderId());
    switch (kind) {
      case ActivateRequest:
        request[member::kType] = ReplyKind(ActivateRequest);
        commands_.Activate(request);
        Reply(request);
        break;
      case DeactivateRequest:
        request[member::kType] = ReplyKind(DeactivateRequest);
        commands_.Deactivate(request);
        Reply(request);
        break;
      case SetLedStateRequest:
        request[member::kType] = ReplyKind(SetLedStateRequest);
        commands_.SetLedState(request);
        Reply(request);
        break;
      case GetDeviceNameRequest:
        request[member::kType] = ReplyKind(GetDeviceNameRequest);
        commands_.GetDeviceName(request);
        Reply(request);
        break;
      case ActivatePreferredRequest:
        request[member::kType] = ReplyKind(ActivatePreferredRequest);
        if (!commands_.ActivatePreferred(request)) {
          commands_.ActivatePrevious(request);
        }
        Reply(request);
        break;
      case GetControlDeviceRequest:
        GetControlDevice(request, senderId);
        if (!app_.HoldRegistrationReplyUntilOpen(request)) {
          Reply(request);
          ADAPTER_LOG_INFO(logger, kGetControlDevice, u"New control device registered");
        }
        break;
      case LogLevelRequest:
        HandleLogLevel(request);
        break;
      default:
        TRACE_COMMENT("Unknown request type");
        break;
    }
  }
  ADAPTER_LOG_TRACE(logger, kHandleJsonData, u"EXIT");
}

void RequestDispatcher::GetControlDevice(Json::Value& request, std::uint32_t senderId) {
  TRACE_SCOPE("GetControlDevice");
  Json::Value version(Json::objectValue);
  version[member::kMajor] = 0;
  version[member::kMinor] = 0;
  version[member::kBuild] = 0;
  version[member::kPatch] = 0;
  if (senderId == kMissingSenderId) {
    request[member::kErrorCode] = kRegisterWithoutSender;
    ADAPTER_REPORT_ERROR_TEXTS(app_.Logger(), kGetControlDevice, "Register new control error",
                               u"Register new control error.", kRegisterWithoutSender);
  } else {
    app_.SetRegisteredSenderId(senderId);
  }
  const AdapterVersion adapterVersion = app_.CurrentAdapterVersion();
  version[member::kMajor] = adapterVersion.major & 0xFFFF;
  version[member::kMinor] = adapterVersion.minor & 0xFFFF;
  version[member::kBuild] = adapterVersion.build & 0xFFFF;
  version[member::kPatch] = adapterVersion.patch & 0xFFFF;
  request[member::kAdapterVersion] = version;

  // Read through a const reference: the non-const operator[] would add the member to the reply.
  const Json::Value& url = std::as_const(request)[member::kAdapterURL];
  const std::string adapterURL = url.isString() ? url.asString() : std::string();
  app_.SetAdapterURL(adapterURL);
  if (!adapterURL.empty()) {
    StartUpdate(adapterURL);
    TRACE_VARIABLE("AdapterURL:", " %s", adapterURL.c_str());
  } else {
    TRACE_COMMENT("No Adapter URL received.");
  }
  TRACE_VARIABLE("AdapterVersion:", " %s", adapter::JsonCodec::RenderCompact(request).c_str());
  request[member::kSenderId] = Json::UInt(senderId);
  request[member::kType] = ReplyKind(GetControlDeviceRequest);
}

void RequestDispatcher::StartUpdate(const std::string& adapterURL) {
  switch (app_.StartAutoUpdate()) {
    case UpdaterThreadSlot::StartResult::Started:
      break;
    case UpdaterThreadSlot::StartResult::AlreadyRunning: {
      // The URL is kept as the adapter URL all the same; a later registration starts from it.
      const std::string text = "Auto-update is already running. Ignoring the Adapter URL: " + adapterURL;
      TRACE_COMMENT(text.c_str());
      UPDATE_INFO(app_, kGetControlDevice, text);
      break;
    }
    case UpdaterThreadSlot::StartResult::Closed:
      TRACE_COMMENT("The Adapter is closing: no auto-update is started.");
      break;
    case UpdaterThreadSlot::StartResult::Failed:
      TRACE_ERROR(static_cast<std::int32_t>(runtime::GetLastError()), "Create Auto-updater thread failed.");
      break;
  }
}

void RequestDispatcher::HandleLogLevel(const Json::Value& request) {
  std::int32_t level = 0;
  if (request.isMember(member::kLogLevel)) {
    if (!request[member::kLogLevel].isInt()) {
      Reject("Request dropped: \"logLevel\" is not an integer.");
      return;
    }
    level = request[member::kLogLevel].asInt();
  }
  app_.ApplyLogLevel(level);
}

}  // namespace adapter
