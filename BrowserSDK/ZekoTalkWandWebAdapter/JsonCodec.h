#pragma once

#include <memory>
#include <optional>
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
  // without collecting comments. A body that cannot come back unchanged in a reply counts as
  // unparsable: text that is not valid UTF-8 (the writers would rewrite it) and member names
  // holding NUL (the styled writer cuts a name there, so one reply could carry two members of
  // one name). Never throws.
  bool Parse(const char* begin, const char* end, Json::Value& value);

  // Strict JSON, nested at most 64 deep, for files other programs write (host manifests): nothing
  // on a parse error. Never throws.
  static std::optional<Json::Value> ParseStrict(const std::string& text);

  // Frame text: three-space indentation, right margin 74, ending with a line break.
  static std::string RenderStyled(const Json::Value& value);
  // One line, without the writer's closing line break.
  static std::string RenderCompact(const Json::Value& value);

 private:
  static bool Echoable(const Json::Value& value);

  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace adapter
