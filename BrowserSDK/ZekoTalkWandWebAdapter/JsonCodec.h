#pragma once

#include <memory>
#include <string>

#include <json/value.h>

namespace adapter {

// The JSON reader and writers of the wire format. jsoncpp marks the classes the protocol is
// defined by (Reader, StyledWriter, FastWriter) deprecated; they are used only in this file's
// implementation.
class JsonCodec {
 public:
  JsonCodec();
  ~JsonCodec();
  JsonCodec(const JsonCodec&) = delete;
  JsonCodec& operator=(const JsonCodec&) = delete;

  // Parses [begin, end) with the default features (comments allowed, any value as the root),
  // without collecting comments.
  bool Parse(const char* begin, const char* end, Json::Value& value);

  // Frame text: three-space indentation, right margin 74, ending with a line break.
  static std::string RenderStyled(const Json::Value& value);
  // One line, without the writer's closing line break.
  static std::string RenderCompact(const Json::Value& value);

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace adapter
