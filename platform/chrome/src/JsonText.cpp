#include "JsonText.h"

#include <algorithm>

namespace chrome {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool InRange(unsigned char c, unsigned char low, unsigned char high) noexcept {
  return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence at text[at] (which is 0x80 or above), or 0: no
// overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) noexcept {
  const auto byte = [&text, at](std::size_t offset) -> unsigned char {
    return at + offset < text.size() ? static_cast<unsigned char>(text[at + offset]) : 0;
  };
  const unsigned char lead = byte(0);
  const auto continuation = [&byte](std::size_t offset) { return InRange(byte(offset), 0x80, 0xBF); };
  if (InRange(lead, 0xC2, 0xDF)) return continuation(1) ? 2 : 0;
  if (InRange(lead, 0xE0, 0xEF)) {
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return InRange(byte(1), low, high) && continuation(2) ? 3 : 0;
  }
  if (InRange(lead, 0xF0, 0xF4)) {
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return InRange(byte(1), low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

void AppendUtf8(std::string& out, char32_t code) {
  const auto put = [&out](char32_t bits) { out += static_cast<char>(bits); };
  if (code < 0x80) {
    put(code);
  } else if (code < 0x800) {
    put(0xC0 | (code >> 6));
    put(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    put(0xE0 | (code >> 12));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  } else {
    put(0xF0 | (code >> 18));
    put(0x80 | ((code >> 12) & 0x3F));
    put(0x80 | ((code >> 6) & 0x3F));
    put(0x80 | (code & 0x3F));
  }
}

bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

bool IsHighSurrogate(char32_t unit) noexcept {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit) noexcept {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// A recursive descent over the text; each container level costs two stack frames, and the depth
// limit keeps that bounded whatever the text.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> Document() {
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) at_ = kByteOrderMark.size();
    SkipSpace();
    JsonValue root;
    if (!Value(root, 0)) return std::nullopt;
    SkipSpace();
    if (!AtEnd()) return std::nullopt;
    return root;
  }

 private:
  bool AtEnd() const noexcept { return at_ >= text_.size(); }
  char Peek() const noexcept { return AtEnd() ? '\0' : text_[at_]; }

  bool Take(char c) noexcept {
    if (AtEnd() || text_[at_] != c) return false;
    ++at_;
    return true;
  }

  bool TakeWord(std::string_view word) noexcept {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  void SkipSpace() noexcept {
    while (!AtEnd() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
  }

  bool Value(JsonValue& out, int depth) {
    out.span.begin = at_;
    bool read = false;
    switch (Peek()) {
      case '{':
        read = Object(out, depth + 1);
        break;
      case '[':
        read = Array(out, depth + 1);
        break;
      case '"':
        out.kind = JsonKind::String;
        read = String(out.string);
        break;
      case 't':
        out.kind = JsonKind::Boolean;
        out.boolean = true;
        read = TakeWord("true");
        break;
      case 'f':
        out.kind = JsonKind::Boolean;
        read = TakeWord("false");
        break;
      case 'n':
        out.kind = JsonKind::Null;
        read = TakeWord("null");
        break;
      default:
        out.kind = JsonKind::Number;
        read = Number();
        break;
    }
    out.span.end = at_;
    return read;
  }

  bool Object(JsonValue& out, int depth) {
    if (depth > kJsonMaxDepth) return false;
    out.kind = JsonKind::Object;
    ++at_;
    SkipSpace();
    if (Take('}')) return true;
    for (;;) {
      if (Peek() != '"') return false;
      JsonMember& member = out.members.emplace_back();
      member.nameSpan.begin = at_;
      if (!String(member.name)) return false;
      member.nameSpan.end = at_;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      if (!Value(member.value, depth)) return false;
      SkipSpace();
      if (Take('}')) return UniqueNames(out.members);
      if (!Take(',')) return false;
      SkipSpace();
    }
  }

  bool Array(JsonValue& out, int depth) {
    if (depth > kJsonMaxDepth) return false;
    out.kind = JsonKind::Array;
    ++at_;
    SkipSpace();
    if (Take(']')) return true;
    for (;;) {
      if (!Value(out.elements.emplace_back(), depth)) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
      SkipSpace();
    }
  }

  // Sorted rather than hashed, so that no choice of names makes it slow.
  static bool UniqueNames(const std::vector<JsonMember>& members) {
    std::vector<std::string_view> names;
    names.reserve(members.size());
    for (const JsonMember& member : members) names.emplace_back(member.name);
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) == names.end();
  }

  // From the opening quote to after the closing one.
  bool String(std::string& out) {
    ++at_;
    for (;;) {
      if (AtEnd()) return false;
      const auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++at_;
      } else {
        const std::size_t length = Utf8SequenceLength(text_, at_);
        if (length == 0) return false;
        out.append(text_.substr(at_, length));
        at_ += length;
      }
    }
  }

  bool Escape(std::string& out) {
    ++at_;
    if (AtEnd()) return false;
    const char c = text_[at_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    char32_t code = 0;
    if (!HexUnit(code) || IsLowSurrogate(code)) return false;
    if (IsHighSurrogate(code)) {
      char32_t low = 0;
      if (!TakeWord("\\u") || !HexUnit(low) || !IsLowSurrogate(low)) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(out, code);
    return true;
  }

  // The four hex digits after "\u".
  bool HexUnit(char32_t& unit) noexcept {
    if (text_.size() - at_ < 4) return false;
    unit = 0;
    for (int index = 0; index < 4; ++index) {
      const char c = text_[at_++];
      char32_t digit = 0;
      if (IsDigit(c)) {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      unit = unit * 16 + digit;
    }
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?; what may follow is the caller's to judge.
  bool Number() noexcept {
    Take('-');
    if (!Take('0')) {
      if (!IsDigit(Peek())) return false;
      SkipDigits();
    }
    if (Take('.')) {
      if (!IsDigit(Peek())) return false;
      SkipDigits();
    }
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!IsDigit(Peek())) return false;
      SkipDigits();
    }
    return true;
  }

  void SkipDigits() noexcept {
    while (IsDigit(Peek())) ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

const JsonMember* JsonValue::Find(std::string_view name) const {
  const auto found =
      std::find_if(members.begin(), members.end(), [name](const JsonMember& member) { return member.name == name; });
  return found == members.end() ? nullptr : &*found;
}

std::optional<JsonValue> ReadJson(std::string_view text) {
  return Reader(text).Document();
}

std::string JsonQuoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const std::size_t length = Utf8SequenceLength(text, at);
      if (length == 0) {
        quoted += kReplacementCharacter;
        ++at;
      } else {
        quoted += text.substr(at, length);
        at += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\b':
        quoted += "\\b";
        break;
      case '\f':
        quoted += "\\f";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        if (c < 0x20) {
          quoted += "\\u00";
          quoted += kHex[c >> 4];
          quoted += kHex[c & 0xF];
        } else {
          quoted += static_cast<char>(c);
        }
        break;
    }
    ++at;
  }
  quoted += '"';
  return quoted;
}

}  // namespace chrome
