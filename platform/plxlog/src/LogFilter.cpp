/*
 * Splits a filter setting into prefixes once, at construction, so that a check only compares the
 * start of a text with each of them. An empty prefix list lets everything through.
 */
#include "LogFilter.h"

#include <algorithm>

namespace plxlog {
namespace {

constexpr std::string_view kUtf8Separator = "\xC2\xA7";
constexpr char kSeparator = '\xA7';

}  // namespace

LogFilter::LogFilter(std::string_view setting) {
  if (setting.size() == 2 && (setting[0] | 0x20) == 'n' && (setting[1] | 0x20) == 'o') return;
  if (setting.size() >= 2 && setting.front() == '"' && setting.back() == '"') {
    setting = setting.substr(1, setting.size() - 2);
  }
  // Someone editing the ini in a UTF-8 editor turns the separator into two bytes.
  while (!setting.empty()) {
    const auto single = setting.find(kSeparator);
    const auto utf8 = setting.find(kUtf8Separator);
    // In C2 A7 the single-byte search hits one position later, so the smaller index reveals the
    // two-byte form.
    const bool isUtf8 = utf8 != std::string_view::npos && utf8 < single;
    const auto end = isUtf8 ? utf8 : single;
    // An empty prefix would match every text, so leading, doubled and trailing separators add
    // nothing.
    if (end != 0) prefixes_.emplace_back(setting.substr(0, end));
    if (end == std::string_view::npos) break;
    setting.remove_prefix(end + (isUtf8 ? kUtf8Separator.size() : 1));
  }
}

bool LogFilter::Passes(std::string_view text) const {
  return prefixes_.empty() || std::any_of(prefixes_.begin(), prefixes_.end(),
                                          [text](const std::string& prefix) { return text.starts_with(prefix); });
}

}  // namespace plxlog
