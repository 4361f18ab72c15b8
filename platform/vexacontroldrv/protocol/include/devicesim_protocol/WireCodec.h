#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <json/value.h>

namespace Json {
class CharReader;
class StreamWriter;
}  // namespace Json

namespace devicesim {

// Turns lines into JSON objects and back. Parsing never throws: anything but one JSON object
// (bad syntax, other types, nesting deeper than a message needs) is no message. Not thread-safe;
// each thread keeps its own.
class WireCodec {
 public:
  WireCodec();
  ~WireCodec();
  WireCodec(const WireCodec&) = delete;
  WireCodec& operator=(const WireCodec&) = delete;

  std::optional<Json::Value> Parse(std::string_view line);
  // One line, newline included.
  std::string Render(const Json::Value& message);

 private:
  std::unique_ptr<Json::CharReader> reader_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

// Typed reads of one member of a message object; nullopt when absent or of another type, so a
// peer's wrong types never reach jsoncpp's throwing accessors.
std::optional<std::uint32_t> UIntMember(const Json::Value& message, const char* key);
std::optional<std::int64_t> Int64Member(const Json::Value& message, const char* key);
std::optional<std::uint16_t> WordMember(const Json::Value& message, const char* key);
std::optional<std::string> TextMember(const Json::Value& message, const char* key);
std::optional<bool> BoolMember(const Json::Value& message, const char* key);
// An object (array) member, or null when absent or of another type.
const Json::Value* ObjectMember(const Json::Value& message, const char* key);
const Json::Value* ArrayMember(const Json::Value& message, const char* key);

}  // namespace devicesim
