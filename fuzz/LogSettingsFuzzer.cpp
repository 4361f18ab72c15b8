// The trace-log ini reader on any file text. Besides not crashing, the settings it reads must
// survive being written out again: an ini rendered from them reads back to the same settings.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "LogSettings.h"

namespace {

// Relative, so that the reader resolves "File" against the working directory as well.
constexpr std::string_view kIniFolder = "adapter";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "log_settings: %s\n", what);
  std::abort();
}

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

// Lines end in CR LF: the reader takes one CR off each line, so a value that itself ends in CR
// keeps it.
std::string Render(const plxlog::LogSettings& s) {
  std::string ini = "[LOGInitSettings]\r\n";
  const auto line = [&ini](std::string_view key, std::string_view value) {
    ini.append(key).append("=").append(value).append("\r\n");
  };
  line("Enable", YesNo(s.enable));
  line("File", s.file);
  line("MaxLines", s.maxLines ? std::to_string(*s.maxLines) : "nolimit");
  line("LogParams", YesNo(s.logParams));
  line("LogComments", YesNo(s.logComments));
  line("LogVariables", YesNo(s.logVariables));
  line("Timeout", std::to_string(s.timeout.count()));
  line("WrapAtMax", YesNo(s.wrapAtMax));
  line("UseOutputDebug", YesNo(s.useOutputDebug));
  line("FilterFunctions", s.filterFunctions);
  line("FilterVariables", s.filterVariables);
  line("FilterComments", s.filterComments);
  return ini;
}

bool Same(const plxlog::LogSettings& a, const plxlog::LogSettings& b) {
  return a.enable == b.enable && a.file == b.file && a.maxLines == b.maxLines && a.wrapAtMax == b.wrapAtMax &&
         a.logParams == b.logParams && a.logComments == b.logComments && a.logVariables == b.logVariables &&
         a.timeout == b.timeout && a.useOutputDebug == b.useOutputDebug && a.filterFunctions == b.filterFunctions &&
         a.filterVariables == b.filterVariables && a.filterComments == b.filterComments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const plxlog::LogSettings settings = plxlog::LogSettings::Parse(text, kIniFolder);
  if (settings.file.empty() || settings.file.find('\\') != std::string::npos) {
    Fail("the log file path is empty or keeps a backslash");
  }
  if (settings.maxLines && *settings.maxLines == 0) {
    Fail("a line limit of 0");
  }
  const plxlog::LogSettings again = plxlog::LogSettings::Parse(Render(settings), kIniFolder);
  if (!Same(settings, again)) {
    Fail("the settings read back differently once written out");
  }
  return 0;
}
