#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chrome {

// Where something stands in the text that was read: bytes [begin, end).
struct JsonSpan {
  std::size_t begin = 0;
  std::size_t end = 0;

  std::size_t Size() const noexcept { return end - begin; }
  bool operator==(const JsonSpan&) const = default;
};

enum class JsonKind { Null, Boolean, Number, String, Array, Object };

struct JsonMember;

// One value of a JSON text with its place in that text, so that an editor can replace or keep
// any piece of it byte for byte.
struct JsonValue {
  JsonKind kind = JsonKind::Null;
  JsonSpan span;                    // from its first byte to after its last
  bool boolean = false;             // Boolean
  std::string string;               // String: decoded to UTF-8
  std::vector<JsonValue> elements;  // Array, in order
  std::vector<JsonMember> members;  // Object, in order; no two with the same name

  bool Is(JsonKind other) const noexcept { return kind == other; }
  // The object's member of that (decoded) name, or null.
  const JsonMember* Find(std::string_view name) const;
};

struct JsonMember {
  std::string name;   // decoded to UTF-8
  JsonSpan nameSpan;  // the name with its quotes
  JsonValue value;

  // From the name's opening quote to the end of the value.
  JsonSpan Span() const noexcept { return {nameSpan.begin, value.span.end}; }
};

// Containers nested deeper than this are refused: reading a value, and destroying it, go one call
// deeper per level, and no file of the kind read here comes near the limit.
inline constexpr int kJsonMaxDepth = 256;

// Reads text as exactly one strict JSON value (RFC 8259) with nothing but whitespace around it,
// or refuses it: no comments, no trailing commas, no single quotes, no lone or unpaired
// surrogates, no invalid UTF-8 inside strings, numbers only as the grammar writes them. A
// leading UTF-8 byte order mark is skipped, as the browsers skip it; spans still count from the
// text's first byte. An object that holds one name twice is refused: readers differ over which
// one counts, so no edit could be sure to change the one in force. Time and memory are linear in
// the size of the text (but for sorting an object's names); each value costs about 120 bytes.
std::optional<JsonValue> ReadJson(std::string_view text);

// text as a JSON string with its quotes: '"', '\' and the control characters escaped, UTF-8 kept
// as it is. A byte that is not part of valid UTF-8 becomes U+FFFD, so that the result is always
// valid JSON.
std::string JsonQuoted(std::string_view text);

}  // namespace chrome
