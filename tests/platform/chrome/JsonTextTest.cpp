#include "JsonText.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using chrome::JsonKind;
using chrome::JsonMember;
using chrome::JsonSpan;
using chrome::JsonValue;
using chrome::ReadJson;
using namespace std::string_literals;

std::string_view Slice(std::string_view text, JsonSpan span) {
  return text.substr(span.begin, span.Size());
}

// What was read, compactly: names and strings as decoded (between quotes, unescaped), numbers as
// their text, no whitespace. Two readings that differ anywhere describe differently.
std::string Describe(std::string_view text, const JsonValue& value) {
  switch (value.kind) {
    case JsonKind::Null:
      return "null";
    case JsonKind::Boolean:
      return value.boolean ? "true" : "false";
    case JsonKind::Number:
      return std::string(Slice(text, value.span));
    case JsonKind::String:
      return "\"" + value.string + "\"";
    case JsonKind::Array: {
      std::string out = "[";
      for (const JsonValue& element : value.elements) out += (out.size() > 1 ? "," : "") + Describe(text, element);
      return out + "]";
    }
    case JsonKind::Object: {
      std::string out = "{";
      for (const JsonMember& member : value.members) {
        out += (out.size() > 1 ? "," : "") + member.name + ":" + Describe(text, member.value);
      }
      return out + "}";
    }
  }
  return "?";
}

struct Accepted {
  std::string text;
  std::string read;
};
// ctest lists a case by its text rather than by its bytes.
void PrintTo(const Accepted& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.text);
}

class AcceptedJsonTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedJsonTest, ReadsAsWritten) {
  const std::string& text = GetParam().text;
  const std::optional<JsonValue> value = ReadJson(text);
  ASSERT_TRUE(value) << text;
  EXPECT_EQ(Describe(text, *value), GetParam().read) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, AcceptedJsonTest,
    ::testing::Values(
        Accepted{"{}", "{}"}, Accepted{" \t\r\n{ \t\r\n} \t\r\n", "{}"}, Accepted{"[]", "[]"}, Accepted{"[ ]", "[]"},
        // Any value stands on its own.
        Accepted{"0", "0"}, Accepted{"\"x\"", "\"x\""}, Accepted{"true", "true"}, Accepted{" false ", "false"},
        Accepted{"null", "null"},
        Accepted{R"({"b": 1, "a": [true, false, null], "c": {"d": "e"}})", R"({b:1,a:[true,false,null],c:{d:"e"}})"},
        Accepted{R"([0, -0, 1, -12, 3.25, -0.5, 1e5, 1E+5, 2e-07, 10.01E10, 123456789012345678901234567890])",
                 R"([0,-0,1,-12,3.25,-0.5,1e5,1E+5,2e-07,10.01E10,123456789012345678901234567890])"},
        Accepted{"[1e400, -1e-400]", "[1e400,-1e-400]"},
        // Names differing only in case are different names.
        Accepted{R"({"a": 1, "A": 2})", "{a:1,A:2}"}, Accepted{R"({"": 0})", "{:0}"},
        Accepted{R"([[], {}, [[]], {"a": {}}])", "[[],{},[[]],{a:{}}]"}, Accepted{"[\"\x7F\"]", "[\"\x7F\"]"},
        Accepted{"\xEF\xBB\xBF{\"a\": 1}", "{a:1}"}),
    [](const auto& testInfo) { return "Case" + std::to_string(testInfo.index); });

struct Refused {
  const char* why;
  std::string text;
};
void PrintTo(const Refused& c, std::ostream* out) {
  *out << c.why;
}

class RefusedJsonTest : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedJsonTest, IsRefused) {
  EXPECT_FALSE(ReadJson(GetParam().text)) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, RefusedJsonTest,
    ::testing::Values(
        Refused{"Empty", ""}, Refused{"OnlySpace", " \n\t "}, Refused{"TwoValues", "{} {}"},
        Refused{"TrailingGarbage", "{}x"}, Refused{"TrailingNul", "{}"s + '\0'}, Refused{"OtherWhitespace", "{\f}"},
        Refused{"NoBreakSpace", "{\xC2\xA0}"}, Refused{"LineComment", "// c\n{}"}, Refused{"BlockComment", "{/* c */}"},
        Refused{"CommentAfter", "{} // c"}, Refused{"HashComment", "# c\n{}"},
        Refused{"TrailingCommaInObject", R"({"a": 1,})"}, Refused{"TrailingCommaInArray", "[1,]"},
        Refused{"LeadingComma", "[,1]"}, Refused{"DoubleComma", "[1,,2]"}, Refused{"MissingComma", "[1 2]"},
        Refused{"MissingColon", R"({"a" 1})"}, Refused{"MissingValue", R"({"a":})"}, Refused{"BareName", "{a: 1}"},
        Refused{"NumberName", "{1: 1}"}, Refused{"SingleQuotes", "['a']"}, Refused{"Unclosed", R"({"a": [1, 2)"},
        Refused{"UnclosedString", R"(["a)"}, Refused{"Mismatched", "[}"}, Refused{"StrayClose", "]"},
        Refused{"LeadingZero", "01"}, Refused{"LeadingZeroInArray", "[00]"}, Refused{"Plus", "+1"},
        Refused{"BareMinus", "-"}, Refused{"MinusSpace", "- 1"}, Refused{"DotFirst", ".5"}, Refused{"DotLast", "1."},
        Refused{"DotExponent", "1.e5"}, Refused{"EmptyExponent", "1e"}, Refused{"SignOnlyExponent", "1e+"},
        Refused{"Hex", "0x10"}, Refused{"Infinity", "Infinity"}, Refused{"NaN", "NaN"}, Refused{"CapitalTrue", "True"},
        Refused{"ShortLiteral", "nul"}, Refused{"LongLiteral", "truex"}, Refused{"Undefined", "[undefined]"},
        Refused{"RawTab", "[\"a\tb\"]"}, Refused{"RawLineEnd", "[\"a\nb\"]"}, Refused{"RawNul", "[\""s + '\0' + "\"]"},
        Refused{"UnknownEscape", R"(["\x41"])"}, Refused{"EscapedSingleQuote", R"(["\'"])"},
        Refused{"ShortUnicode", R"(["\u12"])"}, Refused{"BadHexDigit", R"(["\u12G4"])"},
        Refused{"EscapeAtEnd", "[\"\\"}, Refused{"LoneHighSurrogate", R"(["\uD83D"])"},
        Refused{"HighThenText", R"(["\uD83Dx"])"}, Refused{"HighThenHigh", R"(["\uD83D\uD83D"])"},
        Refused{"HighThenOtherEscape", R"(["\uD83D\n"])"}, Refused{"LoneLowSurrogate", R"(["\uDE00"])"},
        Refused{"LowThenHigh", R"(["\uDE00\uD83D"])"}, Refused{"Utf8Overlong", "[\"\xC0\xAF\"]"},
        Refused{"Utf8OverlongThree", "[\"\xE0\x80\xAF\"]"}, Refused{"Utf8Surrogate", "[\"\xED\xA0\x80\"]"},
        Refused{"Utf8AboveUnicode", "[\"\xF4\x90\x80\x80\"]"}, Refused{"Utf8LeadF5", "[\"\xF5\x80\x80\x80\"]"},
        Refused{"Utf8LoneContinuation", "[\"\x80\"]"}, Refused{"Utf8Truncated", "[\"\xE2\x82\"]"},
        Refused{"Utf8FF", "[\"\xFF\"]"}, Refused{"Utf8OutsideString", "[1]\xC3\xA9"},
        Refused{"ByteOrderMarkTwice", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
        Refused{"ByteOrderMarkAfterSpace", " \xEF\xBB\xBF{}"}, Refused{"Utf16ByteOrderMark", "\xFF\xFE{}"},
        Refused{"DuplicateName", R"({"a": 1, "a": 1})"},
        Refused{"DuplicateNameApart", R"({"a": 1, "b": 2, "c": 3, "a": 4})"},
        Refused{"DuplicateNameNested", R"({"x": [{"a": 1, "a": 2}]})"},
        Refused{"DuplicateNameEscaped", R"({"a": 1, "\u0061": 2})"},
        Refused{"DuplicateNameSurrogates", "{\"\\uD83D\\uDE00\": 1, \"\xF0\x9F\x98\x80\": 2}"}),
    [](const auto& testInfo) { return std::string(testInfo.param.why); });

struct Escape {
  const char* why;
  std::string written;  // inside the quotes
  std::string decoded;
};
void PrintTo(const Escape& c, std::ostream* out) {
  *out << c.why;
}

class JsonStringTest : public ::testing::TestWithParam<Escape> {};

TEST_P(JsonStringTest, DecodesToUtf8AndQuotesBackToTheSameString) {
  const std::string text = "\"" + GetParam().written + "\"";
  const std::optional<JsonValue> value = ReadJson(text);
  ASSERT_TRUE(value) << text;
  ASSERT_EQ(value->kind, JsonKind::String);
  EXPECT_EQ(value->string, GetParam().decoded);
  EXPECT_EQ(value->span, (JsonSpan{0, text.size()}));

  const std::optional<JsonValue> again = ReadJson(chrome::JsonQuoted(value->string));
  ASSERT_TRUE(again) << chrome::JsonQuoted(value->string);
  EXPECT_EQ(again->string, GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(Strings, JsonStringTest,
                         ::testing::Values(Escape{"Plain", "abc", "abc"}, Escape{"Empty", "", ""},
                                           Escape{"Short", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t"},
                                           Escape{"Ascii", R"(\u0041\u007a)", "Az"},
                                           Escape{"Nul", R"(a\u0000b)", "a\0b"s},
                                           Escape{"TwoBytes", R"(\u00e9\u00E9)", "\xC3\xA9\xC3\xA9"},
                                           Escape{"ThreeBytes", R"(\u20AC)", "\xE2\x82\xAC"},
                                           Escape{"LastBeforeSurrogates", R"(\uD7FF)", "\xED\x9F\xBF"},
                                           Escape{"FirstAfterSurrogates", R"(\uE000)", "\xEE\x80\x80"},
                                           Escape{"Bmp", R"(\uFFFF)", "\xEF\xBF\xBF"},
                                           Escape{"SurrogatePair", R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
                                           Escape{"LowestPair", R"(\ud800\udc00)", "\xF0\x90\x80\x80"},
                                           Escape{"HighestPair", R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
                                           Escape{"RawUtf8", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
                                                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
                                           Escape{"Mixed",
                                                  R"(a\"b\u00e9)"
                                                  "\xC3\xA9",
                                                  "a\"b\xC3\xA9\xC3\xA9"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.why); });

TEST(JsonSpanTest, EveryValueAndMemberKnowsItsBytes) {
  const std::string text =
      "\xEF\xBB\xBF\n{ \"list\" : [ \"a\\u0062\" ,1.5e3,{ } ] ,\n  \"Extension\\u0049d\": {\"x\": null},\"t\":true }\n";
  const std::optional<JsonValue> root = ReadJson(text);
  ASSERT_TRUE(root);
  ASSERT_EQ(root->kind, JsonKind::Object);
  EXPECT_EQ(root->span.begin, 4u) << "after the byte order mark and the line end";
  EXPECT_EQ(root->span.end, text.size() - 1);
  ASSERT_EQ(root->members.size(), 3u);

  const JsonMember& list = root->members[0];
  EXPECT_EQ(list.name, "list");
  EXPECT_EQ(Slice(text, list.nameSpan), "\"list\"");
  EXPECT_EQ(Slice(text, list.Span()), "\"list\" : [ \"a\\u0062\" ,1.5e3,{ } ]");
  EXPECT_EQ(Slice(text, list.value.span), "[ \"a\\u0062\" ,1.5e3,{ } ]");
  ASSERT_EQ(list.value.elements.size(), 3u);
  EXPECT_EQ(Slice(text, list.value.elements[0].span), "\"a\\u0062\"");
  EXPECT_EQ(list.value.elements[0].string, "ab");
  EXPECT_EQ(Slice(text, list.value.elements[1].span), "1.5e3");
  EXPECT_EQ(Slice(text, list.value.elements[2].span), "{ }");

  const JsonMember& escaped = root->members[1];
  EXPECT_EQ(escaped.name, "ExtensionId");
  EXPECT_EQ(Slice(text, escaped.Span()), "\"Extension\\u0049d\": {\"x\": null}");
  ASSERT_EQ(escaped.value.members.size(), 1u);
  EXPECT_EQ(Slice(text, escaped.value.members[0].Span()), "\"x\": null");
  EXPECT_EQ(Slice(text, escaped.value.members[0].value.span), "null");

  EXPECT_EQ(Slice(text, root->members[2].Span()), "\"t\":true");
  EXPECT_TRUE(root->members[2].value.boolean);

  // Members are found by their decoded names.
  EXPECT_EQ(root->Find("ExtensionId"), &root->members[1]);
  EXPECT_EQ(root->Find("Extension\\u0049d"), nullptr);
  EXPECT_EQ(root->Find("List"), nullptr);
}

std::string Nested(int depth, std::string_view open, std::string_view inner, std::string_view close) {
  std::string text;
  for (int level = 0; level < depth; ++level) text += open;
  text += inner;
  for (int level = 0; level < depth; ++level) text += close;
  return text;
}

TEST(JsonDepthTest, NestingUpToTheLimitIsReadAndDeeperIsRefusedWithoutExhaustingTheStack) {
  constexpr int kLimit = chrome::kJsonMaxDepth;
  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}, std::pair{"[{\"a\":", "}]"}}) {
    const int perLevel = std::string_view(open) == "[{\"a\":" ? 2 : 1;
    const std::string deepest = Nested(kLimit / perLevel, open, "0", close);
    const std::optional<JsonValue> read = ReadJson(deepest);
    ASSERT_TRUE(read) << open;
    int depth = 0;
    for (const JsonValue* value = &*read; value->kind != JsonKind::Number; ++depth) {
      value = value->kind == JsonKind::Array ? &value->elements.at(0) : &value->members.at(0).value;
    }
    EXPECT_EQ(depth, kLimit);
    EXPECT_FALSE(ReadJson(Nested(kLimit / perLevel + 1, open, "0", close))) << open;
  }
  // Far deeper than any stack would allow a level per frame for, closed or not.
  EXPECT_FALSE(ReadJson(std::string(1'000'000, '[')));
  EXPECT_FALSE(ReadJson(Nested(1'000'000, "[", "", "]")));
  // Many values side by side are no nesting.
  std::string wide = "[";
  for (int index = 0; index < 10'000; ++index) wide += "[],";
  EXPECT_TRUE(ReadJson(wide + "[]]"));
}

TEST(JsonQuotedTest, EscapesQuotesBackslashesAndControlCharactersAndKeepsUtf8) {
  EXPECT_EQ(chrome::JsonQuoted(""), R"("")");
  EXPECT_EQ(chrome::JsonQuoted("/home/o'neil/\"x\" \\ y"), R"("/home/o'neil/\"x\" \\ y")");
  EXPECT_EQ(chrome::JsonQuoted("\b\f\n\r\t"), R"("\b\f\n\r\t")");
  EXPECT_EQ(chrome::JsonQuoted("\x01\x1f\x7f"s + '\0'), "\"\\u0001\\u001f\x7f\\u0000\"");
  EXPECT_EQ(chrome::JsonQuoted("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"");
  // Bytes that are no UTF-8 cannot stand in JSON at all.
  EXPECT_EQ(chrome::JsonQuoted("a\xFF"
                               "b\xC3"),
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"");
  EXPECT_EQ(chrome::JsonQuoted("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");

  // Every single byte reads back as itself, or as U+FFFD where it is no character on its own.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    const std::optional<JsonValue> read = ReadJson(chrome::JsonQuoted(text));
    ASSERT_TRUE(read) << byte;
    EXPECT_EQ(read->string, byte < 0x80 ? text : "\xEF\xBF\xBD") << byte;
  }
}

}  // namespace
