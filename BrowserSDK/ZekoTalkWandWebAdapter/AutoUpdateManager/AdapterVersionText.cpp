/*
 * Turns version texts into numbers, in a lenient and a strict way. The lenient parser cuts a text
 * at its dots and reads each part as a signed number; its list is then padded or cut to four
 * unsigned fields, which compare from left to right. The strict reader serves folder names and
 * accepts nothing but four plain decimal numbers.
 */
#include "ZekoTalkWandWebAdapter/AutoUpdateManager/AdapterVersionText.h"

#include <charconv>
#include <limits>

namespace adapter {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// One part the way std::stoi reads it, without its exceptions.
std::optional<std::int32_t> StoiLike(std::string_view part) {
  std::size_t at = 0;
  while (at < part.size() && IsSpace(part[at])) {
    ++at;
  }
  bool negative = false;
  if (at < part.size() && (part[at] == '+' || part[at] == '-')) {
    negative = part[at] == '-';
    ++at;
  }
  if (at == part.size() || !IsDigit(part[at])) {
    return std::nullopt;
  }
  // 64 bits leave room for 2147483648, the magnitude that "-2147483648" needs before its sign is
  // applied. Giving up beyond it also keeps the multiplication from overflowing on long digit
  // runs.
  std::int64_t value = 0;
  for (; at < part.size() && IsDigit(part[at]); ++at) {
    value = value * 10 + (part[at] - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
      return std::nullopt;
    }
  }
  value = negative ? -value : value;
  // Without a minus sign 2147483648 passes the loop's limit and is refused here.
  if (value > std::numeric_limits<std::int32_t>::max() || value < std::numeric_limits<std::int32_t>::min()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::vector<std::int32_t> ParseAdapterVersion(std::string_view text) {
  std::vector<std::int32_t> numbers;
  std::size_t start = 0;
  // "1.2." leaves start at the end after its last dot, so the loop stops with 1 and 2. "1..2" has
  // an empty part in the middle, which makes the whole text invalid.
  while (start < text.size()) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const std::optional<std::int32_t> number = StoiLike(part);
    if (!number) {
      return {};
    }
    numbers.push_back(*number);
    if (dot == std::string_view::npos) {
      break;
    }
    start = dot + 1;
  }
  return numbers;
}

std::array<std::uint32_t, 4> VersionFields(const std::vector<std::int32_t>& numbers) {
  std::array<std::uint32_t, 4> fields{};
  for (std::size_t index = 0; index < fields.size() && index < numbers.size(); ++index) {
    fields[index] = static_cast<std::uint32_t>(numbers[index]);
  }
  return fields;
}

std::optional<std::array<std::uint32_t, 4>> VersionFolderName(std::string_view name) {
  std::array<std::uint32_t, 4> fields{};
  std::size_t start = 0;
  for (std::size_t index = 0; index < fields.size(); ++index) {
    // The last field takes the rest of the name: "1.2.3.4.5" leaves "4.5" for it, and the digit
    // check refuses the dot.
    const std::size_t end = index + 1 < fields.size() ? name.find('.', start) : name.size();
    if (end == std::string_view::npos || end == start) {
      return std::nullopt;
    }
    const std::string_view digits = name.substr(start, end - start);
    for (const char c : digits) {
      if (!IsDigit(c)) {
        return std::nullopt;
      }
    }
    const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), fields[index]);
    if (error != std::errc() || rest != digits.data() + digits.size()) {
      return std::nullopt;
    }
    start = end + 1;
  }
  return fields;
}

}  // namespace adapter
