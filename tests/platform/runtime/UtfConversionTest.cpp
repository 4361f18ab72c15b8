/*
 * Checks conversion between UTF-8 and UTF-16 in a strict and a replacing mode, by tables of byte
 * strings and expected results. One table holds valid text and is run in both directions; the
 * other two hold broken input, one for each direction. For broken input the strict calls must
 * return no value, while the replacing calls must return the text with U+FFFD in the broken
 * places.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "runtime/UtfConversion.h"

using runtime::Utf16ToUtf8Replacing;
using runtime::Utf16ToUtf8Strict;
using runtime::Utf8ToUtf16Replacing;
using runtime::Utf8ToUtf16Strict;

namespace {

constexpr char16_t kFffd = u'\uFFFD';
// Worked out from the code point: 0x1F3A4 - 0x10000 = 0xF3A4, whose upper ten bits 0x3C added to
// 0xD800 give 0xD83C and whose lower ten bits 0x3A4 added to 0xDC00 give 0xDFA4.
constexpr char16_t kHigh = 0xD83C;  // high half of U+1F3A4
constexpr char16_t kLow = 0xDFA4;   // its low half

// Well-formed text converts to the same result both ways and in both modes.
TEST(UtfConversionTest, ValidTextConvertsBothWaysInBothModes) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string utf16;
  };
  // The cases sit on both sides of each change in encoded length, such as U+07FF (two bytes) and
  // U+0800 (three). The NUL case passes its length, since a string built from the bare literal
  // would end after "a".
  const Case cases[] = {
      {"empty", "", u""},
      {"ASCII", "Philips SpeechMike", u"Philips SpeechMike"},
      {"NUL inside and DEL", std::string("a\0\x7F", 3), std::u16string(u"a\0\x7F", 3)},
      {"first two-byte", "\xC2\x80", u"\u0080"},
      {"two-byte", "\xC3\xA4", u"\u00E4"},
      {"last two-byte", "\xDF\xBF", u"\u07FF"},
      {"first three-byte", "\xE0\xA0\x80", u"\u0800"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"last before the surrogates", "\xED\x9F\xBF", u"\uD7FF"},
      {"first after the surrogates", "\xEE\x80\x80", u"\uE000"},
      {"the replacement character itself", "\xEF\xBF\xBD", u"\uFFFD"},
      {"last of the BMP", "\xEF\xBF\xBF", u"\uFFFF"},
      {"first four-byte", "\xF0\x90\x80\x80", u"\U00010000"},
      {"four-byte", "\xF0\x9F\x8E\xA4", u"\U0001F3A4"},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"mixed", "TW \xC3\xA4\xE2\x82\xAC\xF0\x9F\x8E\xA4!", u"TW \u00E4\u20AC\U0001F3A4!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The strict result is an optional, so for empty text it must hold an empty string; no value
    // would count as a refusal.
    EXPECT_EQ(Utf8ToUtf16Strict(c.utf8), c.utf16);
    EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8Strict(c.utf16), c.utf8);
    EXPECT_EQ(Utf16ToUtf8Replacing(c.utf16), c.utf8);
  }
}

// Strict refuses; replacing puts one U+FFFD per maximal invalid subpart and goes on after it.
TEST(UtfConversionTest, InvalidUtf8IsRefusedOrReplacedPerMaximalSubpart) {
  struct Case {
    const char* what;
    std::string utf8;
    std::u16string replaced;
  };
  // E2 82 is a correct start of a three-byte sequence, so the two bytes give one U+FFFD. E0 80 is
  // not, since E0 needs A0 to BF next: E0, 80 and AF then give one each. Some literals are split
  // because a hex escape would take a following "b" or "A" as another digit.
  const Case cases[] = {
      {"overlong NUL", "\xC0\x80", {kFffd, kFffd}},
      {"overlong two-byte", "\xC1\xBF", {kFffd, kFffd}},
      {"overlong three-byte", "\xE0\x80\xAF", {kFffd, kFffd, kFffd}},
      {"overlong three-byte at the edge", "\xE0\x9F\xBF", {kFffd, kFffd, kFffd}},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", {kFffd, kFffd, kFffd, kFffd}},
      {"high surrogate encoded", "\xED\xA0\x80", {kFffd, kFffd, kFffd}},
      {"low surrogate encoded", "\xED\xBF\xBF", {kFffd, kFffd, kFffd}},
      {"surrogate pair encoded", "\xED\xA0\xBC\xED\xBE\xA4", {kFffd, kFffd, kFffd, kFffd, kFffd, kFffd}},
      {"truncated two-byte", "\xC3", {kFffd}},
      {"truncated three-byte", "\xE2\x82", {kFffd}},
      {"truncated four-byte", "\xF0\x9F\x8E", {kFffd}},
      {"truncated, then text",
       "a\xE2\x82"
       "b",
       u"a\uFFFDb"},
      {"truncated, then a whole sequence", "\xE2\x82\xE2\x82\xAC", u"\uFFFD\u20AC"},
      {"broken by a lead byte", "\xF0\x9F\xC3\xA4", u"\uFFFD\u00E4"},
      {"just above U+10FFFF", "\xF4\x90\x80\x80", {kFffd, kFffd, kFffd, kFffd}},
      {"lead above U+10FFFF", "\xF5\x80\x80\x80", {kFffd, kFffd, kFffd, kFffd}},
      {"five-byte form", "\xF8\x88\x80\x80\x80", {kFffd, kFffd, kFffd, kFffd, kFffd}},
      {"FE and FF", "\xFE\xFF", {kFffd, kFffd}},
      {"lone continuation byte", "\x80", {kFffd}},
      {"continuation bytes, then text",
       "\xBF\x80"
       "A",
       u"\uFFFD\uFFFDA"},
      {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf8ToUtf16Strict(c.utf8), std::nullopt);
    EXPECT_EQ(Utf8ToUtf16Replacing(c.utf8), c.replaced);
  }
}

TEST(UtfConversionTest, LoneSurrogatesInUtf16AreRefusedOrReplacedOneByOne) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string replaced;
  };
  // A high surrogate pairs only with a low one directly after it. In high, high, low the first
  // becomes EF BF BD and the other two still join into F0 9F 8E A4.
  const Case cases[] = {
      {"lone high at the end", {u'x', kHigh}, "x\xEF\xBF\xBD"},
      {"lone low", {kLow}, "\xEF\xBF\xBD"},
      {"high before text",
       {kHigh, u'a'},
       "\xEF\xBF\xBD"
       "a"},
      {"low before high", {kLow, kHigh}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs, then a low", {kHigh, kHigh, kLow}, "\xEF\xBF\xBD\xF0\x9F\x8E\xA4"},
      {"highest high alone", {char16_t{0xDBFF}}, "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Utf16ToUtf8Strict(c.utf16), std::nullopt);
    EXPECT_EQ(Utf16ToUtf8Replacing(c.utf16), c.replaced);
  }
}

}  // namespace
