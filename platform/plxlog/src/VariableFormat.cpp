/*
 * Turns one trace value and the caller's printf format into text without handing that format to
 * printf. Format visits the variant, Parse splits the format into literal text around one checked
 * Conversion, and the Render overload for the value's type builds a fresh conversion string for
 * Print. An empty optional from Parse or Render means the format does not fit, and Format then
 * falls back to the literal format plus the Plain value. The functions share no state, so they
 * need no lock.
 */
#include "VariableFormat.h"

#include <climits>
#include <cstdio>
#include <optional>
#include <string_view>

namespace plxlog {
namespace {

// Keeps a hostile width such as %999999999d from producing an entry of that size.
constexpr int kMaxWidth = 1024;

// Width and precision are optional because absent differs from zero: %.0s prints nothing, while %s
// prints the whole string.
struct Conversion {
  bool minus = false;
  bool plus = false;
  bool space = false;
  bool zero = false;
  bool hash = false;
  std::optional<int> width;
  std::optional<int> precision;
  bool lengthModifier = false;
  char type = 0;
};

struct ParsedFormat {
  std::string before;  // literal text, %% already turned into %
  Conversion conversion;
  std::string after;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Leaves i behind the last digit read. The limit is tested after every digit, so count cannot
// overflow: 1024 passes, 1025 is refused. Without digits the result is 0, which is what printf
// takes a bare "." precision to mean.
std::optional<int> ReadCount(std::string_view format, std::size_t& i) {
  int count = 0;
  for (; i < format.size() && IsDigit(format[i]); ++i) {
    count = count * 10 + (format[i] - '0');
    if (count > kMaxWidth) return std::nullopt;
  }
  return count;
}

// Reads the conversion after its '%' at format[i - 1].
std::optional<Conversion> ParseConversion(std::string_view format, std::size_t& i) {
  Conversion conversion;
  for (; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '-') {
      conversion.minus = true;
    } else if (c == '+') {
      conversion.plus = true;
    } else if (c == ' ') {
      conversion.space = true;
    } else if (c == '0') {
      // A leading zero is taken here as a flag, so %08d gives zero = true and width 8.
      conversion.zero = true;
    } else if (c == '#') {
      conversion.hash = true;
    } else {
      break;
    }
  }
  if (i < format.size() && IsDigit(format[i])) {
    conversion.width = ReadCount(format, i);
    if (!conversion.width) return std::nullopt;
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    conversion.precision = ReadCount(format, i);
    if (!conversion.precision) return std::nullopt;
  }
  // The caller's length modifier is skipped and its kind forgotten, because the integer Render
  // overloads put in "ll" to match their argument. So %hd with 70000 prints 70000, not a value cut
  // to short.
  const std::string_view rest = format.substr(i);
  if (rest.starts_with("hh") || rest.starts_with("ll")) {
    conversion.lengthModifier = true;
    i += 2;
  } else if (!rest.empty() && std::string_view("hlzjt").find(rest.front()) != std::string_view::npos) {
    conversion.lengthModifier = true;
    i += 1;
  }
  // The list also keeps out %n and a * width, which would make printf use an argument as a pointer
  // or want a second one. A format ending in a lone % fails here too.
  if (i >= format.size() || std::string_view("sdiuxXo").find(format[i]) == std::string_view::npos) return std::nullopt;
  conversion.type = format[i++];
  return conversion;
}

std::optional<ParsedFormat> Parse(std::string_view format) {
  ParsedFormat parsed;
  bool found = false;
  std::string* literal = &parsed.before;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      *literal += format[i++];
    } else if (i + 1 < format.size() && format[i + 1] == '%') {
      *literal += '%';
      i += 2;
    } else {
      // A second conversion would have no argument, so the whole format is refused.
      if (found) return std::nullopt;
      ++i;
      const auto conversion = ParseConversion(format, i);
      if (!conversion) return std::nullopt;
      parsed.conversion = *conversion;
      found = true;
      literal = &parsed.after;
    }
  }
  if (!found) return std::nullopt;
  return parsed;
}

bool IsSignedConversion(char type) {
  return type == 'd' || type == 'i';
}

// Only flags that apply to the conversion go into the rebuilt conversion: printf leaves '#' on %d or
// '0' on %s undefined.
std::string ConversionText(const Conversion& conversion, char type, std::string_view length) {
  std::string format = "%";
  if (conversion.minus) format += '-';
  if (IsSignedConversion(type) && conversion.plus) format += '+';
  if (IsSignedConversion(type) && conversion.space) format += ' ';
  if (type != 's' && conversion.zero) format += '0';
  if ((type == 'x' || type == 'X' || type == 'o') && conversion.hash) format += '#';
  if (conversion.width) format += std::to_string(*conversion.width);
  if (conversion.precision) format += '.' + std::to_string(*conversion.precision);
  format += length;
  format += type;
  return format;
}

// The conversion is rebuilt from a checked conversion and the argument has the type it names.
template <typename T>
std::optional<std::string> Print(const std::string& format, T value) {
  // The first call only measures. The buffer gets one byte more for the terminating null, which
  // the resize then drops.
  const int size = std::snprintf(nullptr, 0, format.c_str(), value);
  if (size < 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), value);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::optional<std::string> Render(const Conversion& conversion, const char* value) {
  // Width, precision and '-' are defined for %s and pass; anything else, such as %ls, refuses the
  // format.
  const bool fits = conversion.type == 's' && !conversion.lengthModifier && !conversion.plus && !conversion.space &&
                    !conversion.zero && !conversion.hash;
  if (!fits) return std::nullopt;
  return Print(ConversionText(conversion, 's', ""), value != nullptr ? value : "");
}

std::optional<std::string> Render(const Conversion& conversion, long long value) {
  if (conversion.type == 's') return std::nullopt;
  if (IsSignedConversion(conversion.type)) return Print(ConversionText(conversion, conversion.type, "ll"), value);
  // The cast gives printf the unsigned type that %llx and its kin require; -1 with %x prints
  // sixteen f digits.
  return Print(ConversionText(conversion, conversion.type, "ll"), static_cast<unsigned long long>(value));
}

std::optional<std::string> Render(const Conversion& conversion, unsigned long long value) {
  if (conversion.type == 's') return std::nullopt;
  if (!IsSignedConversion(conversion.type)) return Print(ConversionText(conversion, conversion.type, "ll"), value);
  // %d of an unsigned value: keep the value, whatever its size.
  if (value <= static_cast<unsigned long long>(LLONG_MAX)) {
    return Print(ConversionText(conversion, conversion.type, "ll"), static_cast<long long>(value));
  }
  // Above LLONG_MAX a signed conversion would show a negative number, so 'u' replaces it, and
  // ConversionText then leaves out '+' and space.
  return Print(ConversionText(conversion, 'u', "ll"), value);
}

std::string Plain(const char* value) {
  return value != nullptr ? value : "";
}
std::string Plain(long long value) {
  return std::to_string(value);
}
std::string Plain(unsigned long long value) {
  return std::to_string(value);
}

}  // namespace

std::string VariableFormat::Format(const char* format, const VariableValue& value) {
  // The variant's type picks the Plain and Render overloads. For example "0x%04X" with 255 becomes
  // %04llX between its literals and gives 0x00FF, while "%s" with 7 fits no integer and gives "%s
  // 7".
  return std::visit(
      [format](auto typed) -> std::string {
        if (format == nullptr || *format == '\0') return Plain(typed);
        if (const auto parsed = Parse(format)) {
          if (auto rendered = Render(parsed->conversion, typed)) return parsed->before + *rendered + parsed->after;
        }
        return std::string(format) + ' ' + Plain(typed);
      },
      value);
}

}  // namespace plxlog
