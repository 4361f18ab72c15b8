#include "ZekoTalkWandWebAdapter/JsonCodec.h"

#include <exception>
#include <string_view>

#include "runtime/UtfConversion.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>

namespace adapter {

namespace {

bool IsValidUtf8(std::string_view text) {
  return runtime::Utf8ToUtf16Strict(text).has_value();
}

}  // namespace

struct JsonCodec::Reader {
  Json::Reader reader;
};

JsonCodec::JsonCodec() : reader_(std::make_unique<Reader>()) {}

JsonCodec::~JsonCodec() = default;

// The kept reader holds state while parsing, so one codec must not run two parses at once. The
// last argument turns off comment collection.
bool JsonCodec::Parse(const char* begin, const char* end, Json::Value& value) {
  try {
    if (!reader_->reader.parse(begin, end, value, false)) {
      return false;
    }
  } catch (const std::exception&) {
    // The reader throws on nesting deeper than its stack limit: that body is as unusable as one
    // with a syntax error.
    value = Json::Value();
    return false;
  }
  if (!Echoable(value)) {
    value = Json::Value();
    return false;
  }
  return true;
}

std::optional<Json::Value> JsonCodec::ParseStrict(const std::string& text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder.settings_["stackLimit"] = 64;
  try {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    // Nesting deeper than the limit is thrown, not reported.
    return std::nullopt;
  }
}

// Walks the value recursively; one bad string or member name rejects the whole. Numbers, booleans
// and null pass.
bool JsonCodec::Echoable(const Json::Value& value) {
  if (value.isString()) {
    const char* text = nullptr;
    const char* textEnd = nullptr;
    // The length comes from the pointers, so text after an embedded null is checked too.
    return value.getString(&text, &textEnd) && IsValidUtf8(std::string_view(text, textEnd - text));
  }
  if (value.isObject()) {
    for (auto member = value.begin(); member != value.end(); ++member) {
      const char* nameEnd = nullptr;
      const char* name = member.memberName(&nameEnd);
      const std::string_view nameText(name, nameEnd - name);
      // Member names, unlike string values, may not contain a null character.
      if (nameText.find('\0') != std::string_view::npos || !IsValidUtf8(nameText) || !Echoable(*member)) {
        return false;
      }
    }
    return true;
  }
  if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!Echoable(element)) {
        return false;
      }
    }
  }
  return true;
}

std::string JsonCodec::RenderStyled(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

std::string JsonCodec::RenderCompact(const Json::Value& value) {
  Json::FastWriter writer;
  std::string text = writer.write(value);
  // FastWriter ends its text with a newline, which is removed here.
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

}  // namespace adapter

#pragma GCC diagnostic pop
