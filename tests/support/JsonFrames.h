#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "FrameChannel.h"

// Frames as JSON messages, the way the browser's side of the port sees them.
namespace testsupport {

// The value of a frame body, or nothing when it is no JSON.
std::optional<Json::Value> ParseFrame(const std::string& body);
// One line without spaces (for sending and for comparisons in messages).
std::string Compact(const Json::Value& value);
// A request object of that kind from that sender.
Json::Value Request(std::int32_t type, std::uint32_t senderId);
bool IsOfType(const Json::Value& frame, std::int32_t type);
// The registration reply's "adapterVersion" for a version "a.b.c.d".
Json::Value AdapterVersionOf(const std::string& version);

struct ReceivedFrames {
  std::vector<Json::Value> frames;
  bool found = false;   // the last frame is the one awaited
  std::string problem;  // why not, when not found
};

// Frames up to and including the first for which done holds, each within perFrame of the one
// before; at most limit frames (far above what any caller produces; at the trace level the library
// writes many lines).
ReceivedFrames ReceiveUntil(FrameChannel& channel, const std::function<bool(const Json::Value&)>& done,
                            std::chrono::milliseconds perFrame, std::size_t limit = 5000);

}  // namespace testsupport
