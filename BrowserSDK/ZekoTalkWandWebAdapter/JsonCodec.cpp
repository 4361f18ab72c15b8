#include "ZekoTalkWandWebAdapter/JsonCodec.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <json/reader.h>
#include <json/writer.h>

namespace adapter {

struct JsonCodec::Reader {
  Json::Reader reader;
};

JsonCodec::JsonCodec() : reader_(std::make_unique<Reader>()) {}

JsonCodec::~JsonCodec() = default;

bool JsonCodec::Parse(const char* begin, const char* end, Json::Value& value) {
  return reader_->reader.parse(begin, end, value, false);
}

std::string JsonCodec::RenderStyled(const Json::Value& value) {
  Json::StyledWriter writer;
  return writer.write(value);
}

std::string JsonCodec::RenderCompact(const Json::Value& value) {
  Json::FastWriter writer;
  std::string text = writer.write(value);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

}  // namespace adapter

#pragma GCC diagnostic pop
