#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plxlog {

// One Filter* setting: "no" or empty lets everything through; otherwise a list of name prefixes
// separated by the byte 0xA7 (or its UTF-8 form), optionally in double quotes.
class LogFilter {
 public:
  LogFilter() = default;
  explicit LogFilter(std::string_view setting);

  bool Passes(std::string_view text) const;

 private:
  std::vector<std::string> prefixes_;  // empty: no filter
};

}  // namespace plxlog
