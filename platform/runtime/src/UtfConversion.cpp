#include "runtime/UtfConversion.h"

#include <cstddef>

namespace runtime {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// What a lead byte allows: the length of the sequence it starts (0: it starts none), the bits it
// carries, and the range of the second byte. The narrowed second-byte ranges keep out overlong
// forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4); later bytes are 80..BF.
struct LeadByte {
  std::size_t length;
  unsigned char bits;
  unsigned char secondLow;
  unsigned char secondHigh;
};

constexpr LeadByte Classify(unsigned char lead) {
  if (lead < 0x80) {
    return {1, 0x7F, 0, 0};
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return {2, 0x1F, 0x80, 0xBF};
  }
  if (lead == 0xE0) {
    return {3, 0x0F, 0xA0, 0xBF};
  }
  if (lead == 0xED) {
    return {3, 0x0F, 0x80, 0x9F};
  }
  if (lead >= 0xE1 && lead <= 0xEF) {
    return {3, 0x0F, 0x80, 0xBF};
  }
  if (lead == 0xF0) {
    return {4, 0x07, 0x90, 0xBF};
  }
  if (lead >= 0xF1 && lead <= 0xF3) {
    return {4, 0x07, 0x80, 0xBF};
  }
  if (lead == 0xF4) {
    return {4, 0x07, 0x80, 0x8F};
  }
  return {0, 0, 0, 0};
}

bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
    return;
  }
  c -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes utf8 into out; false at the first invalid subpart unless replace is set.
bool DecodeUtf8(std::string_view utf8, bool replace, std::u16string& out) {
  out.reserve(utf8.size());
  std::size_t index = 0;
  while (index < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[index]);
    const LeadByte form = Classify(lead);
    char32_t c = lead & form.bits;
    std::size_t taken = 1;
    bool complete = form.length != 0;
    while (complete && taken < form.length) {
      if (index + taken == utf8.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(utf8[index + taken]);
      const unsigned char low = taken == 1 ? form.secondLow : 0x80;
      const unsigned char high = taken == 1 ? form.secondHigh : 0xBF;
      if (next < low || next > high) {
        // The byte that broke the sequence starts the next one.
        complete = false;
        break;
      }
      c = (c << 6) | (next & 0x3FU);
      ++taken;
    }
    if (complete) {
      AppendUtf16(out, c);
    } else if (replace) {
      out.push_back(static_cast<char16_t>(kReplacement));
    } else {
      return false;
    }
    index += taken;
  }
  return true;
}

// Encodes utf16 into out; false at the first lone surrogate unless replace is set.
bool EncodeUtf8(std::u16string_view utf16, bool replace, std::string& out) {
  out.reserve(utf16.size());
  for (std::size_t index = 0; index < utf16.size(); ++index) {
    const char16_t unit = utf16[index];
    if (IsHighSurrogate(unit) && index + 1 < utf16.size() && IsLowSurrogate(utf16[index + 1])) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                          (static_cast<char32_t>(utf16[index + 1]) - 0xDC00));
      ++index;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      if (!replace) {
        return false;
      }
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return true;
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view utf8) {
  std::u16string out;
  if (!DecodeUtf8(utf8, false, out)) {
    return std::nullopt;
  }
  return out;
}

std::u16string Utf8ToUtf16Replacing(std::string_view utf8) {
  std::u16string out;
  DecodeUtf8(utf8, true, out);
  return out;
}

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view utf16) {
  std::string out;
  if (!EncodeUtf8(utf16, false, out)) {
    return std::nullopt;
  }
  return out;
}

std::string Utf16ToUtf8Replacing(std::u16string_view utf16) {
  std::string out;
  EncodeUtf8(utf16, true, out);
  return out;
}

}  // namespace runtime
