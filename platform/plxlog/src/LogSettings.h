#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plxlog {

// The [LOGInitSettings] of the trace-log ini. Every member starts at the value the setup installs,
// so a missing ini or key leaves tracing off.
struct LogSettings {
  bool enable = false;
  std::string file;                       // resolved: absolute where possible, `/` separators
  std::optional<std::uint64_t> maxLines;  // empty: no limit
  bool wrapAtMax = true;
  bool logParams = false;  // read for completeness; there are no parameter entries
  bool logComments = false;
  bool logVariables = false;
  std::chrono::milliseconds timeout{2000};
  bool useOutputDebug = false;
  std::string filterFunctions = "\"\xA7\"";
  std::string filterVariables = "no";
  std::string filterComments = "no";

  // An ini is a few hundred bytes; anything larger is not one.
  static constexpr std::size_t kMaxIniSize = 64 * 1024;

  // Reads the ini at iniPath (null: none); one that is not a regular file of at most kMaxIniSize
  // bytes counts as none. A relative File is taken relative to the ini's folder.
  static LogSettings Load(const char* iniPath);
  static LogSettings Parse(std::string_view iniText, std::string_view iniFolder);
};

}  // namespace plxlog
