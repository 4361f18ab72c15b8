#include "JsonFrames.h"

#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace testsupport {

std::optional<Json::Value> ParseFrame(const std::string& body) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(body);
  if (!Json::parseFromStream(builder, stream, &value, &errors)) {
    return std::nullopt;
  }
  return value;
}

Json::Value AdapterVersionOf(const std::string& version) {
  int parts[4] = {};
  char dot = 0;
  std::istringstream numbers(version);
  numbers >> parts[0] >> dot >> parts[1] >> dot >> parts[2] >> dot >> parts[3];
  Json::Value expected(Json::objectValue);
  expected["major"] = parts[0];
  expected["minor"] = parts[1];
  expected["build"] = parts[2];
  expected["patch"] = parts[3];
  return expected;
}

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

Json::Value Request(std::int32_t type, std::uint32_t senderId) {
  Json::Value request(Json::objectValue);
  request["type"] = type;
  request["senderId"] = Json::UInt(senderId);
  return request;
}

bool IsOfType(const Json::Value& frame, std::int32_t type) {
  return frame.isObject() && frame.get("type", 0).asInt() == type;
}

ReceivedFrames ReceiveUntil(FrameChannel& channel, const std::function<bool(const Json::Value&)>& done,
                            std::chrono::milliseconds perFrame, std::size_t limit) {
  ReceivedFrames received;
  while (received.frames.size() < limit) {
    std::string body;
    const FrameChannel::Read read = channel.Receive(body, Clock::now() + perFrame);
    if (read != FrameChannel::Read::Frame) {
      received.problem = read == FrameChannel::Read::TimedOut ? "no frame came in time"
                         : read == FrameChannel::Read::End    ? "the program closed its output"
                                                              : "a frame was cut short";
      return received;
    }
    std::optional<Json::Value> frame = ParseFrame(body);
    if (!frame) {
      received.problem = "frame is not JSON: " + body;
      return received;
    }
    received.frames.push_back(*frame);
    if (done(received.frames.back())) {
      received.found = true;
      return received;
    }
  }
  received.problem = "the awaited frame did not come";
  return received;
}

}  // namespace testsupport
