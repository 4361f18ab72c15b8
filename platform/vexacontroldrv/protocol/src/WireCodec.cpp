#include "devicesim_protocol/WireCodec.h"

#include <exception>
#include <limits>
#include <sstream>

#include <json/reader.h>
#include <json/writer.h>

namespace devicesim {

namespace {

const Json::Value* Member(const Json::Value& message, const char* key) {
  if (!message.isObject()) {
    return nullptr;
  }
  return message.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

WireCodec::WireCodec() {
  Json::CharReaderBuilder readerBuilder;
  Json::CharReaderBuilder::strictMode(&readerBuilder.settings_);
  // Messages are at most two levels deep; a deeper line is garbage and is refused early.
  readerBuilder["stackLimit"] = 16;
  reader_.reset(readerBuilder.newCharReader());
  Json::StreamWriterBuilder writerBuilder;
  writerBuilder["indentation"] = "";
  writerBuilder["emitUTF8"] = true;
  writer_.reset(writerBuilder.newStreamWriter());
}

WireCodec::~WireCodec() = default;

std::optional<Json::Value> WireCodec::Parse(std::string_view line) {
  Json::Value message;
  std::string errors;
  try {
    if (!reader_->parse(line.data(), line.data() + line.size(), &message, &errors) || !message.isObject()) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;  // jsoncpp throws when the nesting limit is exceeded
  }
  return message;
}

std::string WireCodec::Render(const Json::Value& message) {
  std::ostringstream line;
  writer_->write(message, &line);
  line << '\n';
  return line.str();
}

std::optional<std::uint32_t> UIntMember(const Json::Value& message, const char* key) {
  const Json::Value* value = Member(message, key);
  if (value == nullptr || !value->isUInt()) {
    return std::nullopt;
  }
  return value->asUInt();
}

std::optional<std::int64_t> Int64Member(const Json::Value& message, const char* key) {
  const Json::Value* value = Member(message, key);
  if (value == nullptr || !value->isInt64()) {
    return std::nullopt;
  }
  return value->asInt64();
}

std::optional<std::uint16_t> WordMember(const Json::Value& message, const char* key) {
  const auto value = UIntMember(message, key);
  if (!value || *value > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*value);
}

std::optional<std::string> TextMember(const Json::Value& message, const char* key) {
  const Json::Value* value = Member(message, key);
  if (value == nullptr || !value->isString()) {
    return std::nullopt;
  }
  return value->asString();
}

std::optional<bool> BoolMember(const Json::Value& message, const char* key) {
  const Json::Value* value = Member(message, key);
  if (value == nullptr || !value->isBool()) {
    return std::nullopt;
  }
  return value->asBool();
}

const Json::Value* ObjectMember(const Json::Value& message, const char* key) {
  const Json::Value* value = Member(message, key);
  return value != nullptr && value->isObject() ? value : nullptr;
}

const Json::Value* ArrayMember(const Json::Value& message, const char* key) {
  const Json::Value* value = Member(message, key);
  return value != nullptr && value->isArray() ? value : nullptr;
}

}  // namespace devicesim
