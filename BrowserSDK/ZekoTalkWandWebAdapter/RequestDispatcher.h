#pragma once

#include <cstdint>
#include <string>

#include <json/value.h>

namespace adapter {

class ZekoTalkWandWebAdapterApp;
class DeviceCommands;

// Runs each request on the pipe thread: stamps the reply members, runs the handler of its kind
// and writes the request object back as the reply.
class RequestDispatcher {
 public:
  static constexpr std::int32_t kRegisterWithoutSender = -987;

  RequestDispatcher(ZekoTalkWandWebAdapterApp& app, DeviceCommands& commands) : app_(app), commands_(commands) {}

  void HandleJsonData(Json::Value& request);
  void GetControlDevice(Json::Value& request, std::uint32_t senderId);

 private:
  // Reads "type" and "senderId"; false (logged) when the request cannot be handled at all.
  bool ReadEnvelope(const Json::Value& request, std::int32_t& kind, std::uint32_t& senderId);
  void HandleLogLevel(const Json::Value& request);
  // Step 7 of the registration: an update run for the adapter URL, unless one is going on.
  void StartUpdate(const std::string& adapterURL);
  void Reply(const Json::Value& reply);
  void Reject(const char* reason);

  ZekoTalkWandWebAdapterApp& app_;
  DeviceCommands& commands_;
};

}  // namespace adapter
