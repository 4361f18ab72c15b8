#pragma once

// What the simulated devices answer: a driver gets the driver's result number, a control client
// "ok" or a refusal with its reason.

#include <cstdint>
#include <string>

#include <json/value.h>

namespace devicesim {

// The driver's results (see VexaControlDevice.h).
inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kUnsupported = 274;
inline constexpr std::uint32_t kNotConnected = 621;
inline constexpr std::uint32_t kNoDeviceOfGroup = 622;

inline Json::Value Result(std::uint32_t result) {
  Json::Value reply(Json::objectValue);
  reply["result"] = result;
  return reply;
}

inline Json::Value Ok() {
  Json::Value reply(Json::objectValue);
  reply["ok"] = true;
  return reply;
}

inline Json::Value Refused(const std::string& error) {
  Json::Value reply(Json::objectValue);
  reply["ok"] = false;
  reply["error"] = error;
  return reply;
}

}  // namespace devicesim
