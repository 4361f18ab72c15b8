/*
 * Turns the trace-log ini into a LogSettings. Load reads the text and works out the ini's folder,
 * Parse walks the lines and hands each key of the right section to Apply, and ResolveFile finally
 * makes the log path absolute. Nothing here reports an error: a value that can't be used leaves
 * the setting as it was, so an absent ini yields the defaults.
 */
#include "LogSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace plxlog {
namespace {

constexpr std::string_view kSection = "LOGInitSettings";
constexpr std::string_view kDefaultFile = ".\\ZelcorTalkWandWebAdapter.log";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Folds ASCII letters only, independent of the locale. Texts of different length are unequal,
// because std::equal gets both ends.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Leaves target as it was when the value is neither yes nor no.
void ReadYesNo(std::string_view value, bool& target) {
  if (EqualsIgnoringCase(value, "yes")) target = true;
  if (EqualsIgnoringCase(value, "no")) target = false;
}

template <typename Number>
std::optional<Number> ReadNumber(std::string_view value) {
  Number number{};
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole value must be a number in range: "100 lines", an empty value, or "-5" for an
  // unsigned type gives nothing.
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  return number;
}

// Later lines override earlier ones. The log path goes to file rather than settings.file, because
// it still has to be resolved.
void Apply(LogSettings& settings, std::string& file, std::string_view key, std::string_view value) {
  if (EqualsIgnoringCase(key, "Enable")) {
    ReadYesNo(value, settings.enable);
  } else if (EqualsIgnoringCase(key, "File")) {
    if (!value.empty()) file = value;
  } else if (EqualsIgnoringCase(key, "MaxLines")) {
    // nolimit undoes a limit set by an earlier line, whereas 0 or an unreadable number leaves that
    // limit in place.
    if (EqualsIgnoringCase(value, "nolimit")) {
      settings.maxLines.reset();
    } else if (const auto lines = ReadNumber<std::uint64_t>(value); lines && *lines > 0) {
      settings.maxLines = *lines;
    }
  } else if (EqualsIgnoringCase(key, "WrapAtMax")) {
    ReadYesNo(value, settings.wrapAtMax);
  } else if (EqualsIgnoringCase(key, "LogParams")) {
    ReadYesNo(value, settings.logParams);
  } else if (EqualsIgnoringCase(key, "LogComments")) {
    ReadYesNo(value, settings.logComments);
  } else if (EqualsIgnoringCase(key, "LogVariables")) {
    ReadYesNo(value, settings.logVariables);
  } else if (EqualsIgnoringCase(key, "Timeout")) {
    // Zero is accepted and makes LogFile try the lock without waiting.
    if (const auto ms = ReadNumber<std::uint32_t>(value)) settings.timeout = std::chrono::milliseconds(*ms);
  } else if (EqualsIgnoringCase(key, "UseOutputDebug")) {
    ReadYesNo(value, settings.useOutputDebug);
  } else if (EqualsIgnoringCase(key, "FilterFunctions")) {
    // Filters are stored raw, quotes included; LogFilter interprets them. An empty value therefore
    // replaces the default too.
    settings.filterFunctions = value;
  } else if (EqualsIgnoringCase(key, "FilterVariables")) {
    settings.filterVariables = value;
  } else if (EqualsIgnoringCase(key, "FilterComments")) {
    settings.filterComments = value;
  }
}

// The ini's text, or nothing when it is not a regular file of a sane size: a FIFO would block
// start-up, and a device such as /dev/zero would never end.
std::string ReadIniText(const char* iniPath) {
  // O_NONBLOCK lets the open of a FIFO return at once, so that the fstat below can turn it down.
  const int fd = ::open(iniPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string text;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uintmax_t>(status.st_size) <= LogSettings::kMaxIniSize) {
    // One byte more than allowed, so that a file that grew since the fstat is still refused.
    text.resize(LogSettings::kMaxIniSize + 1);
    std::size_t got = 0;
    // A read may deliver less than asked for, so go on until end of file, an error or a full
    // buffer.
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Reaching 65537 bytes means the file is over the limit, and the text is dropped whole instead
    // of being cut in the middle of a setting.
    text.resize(got > LogSettings::kMaxIniSize ? 0 : got);
  }
  ::close(fd);
  return text;
}

// The installed ini writes Windows paths; resolving at start-up keeps a later change of the
// working directory from moving the log.
std::string ResolveFile(std::string file, std::string_view iniFolder) {
  // With the ini in /opt/app, the default .\ZelcorTalkWandWebAdapter.log becomes
  // /opt/app/ZelcorTalkWandWebAdapter.log.
  std::replace(file.begin(), file.end(), '\\', '/');
  std::filesystem::path path(file);
  if (path.is_relative()) path = std::filesystem::path(iniFolder) / path;
  std::error_code error;
  auto absolute = std::filesystem::absolute(path, error);
  // Normalising is purely textual, so the log file need not exist yet. It also gives equal
  // spellings one form, which TraceLog::Init relies on when it compares paths.
  return (error ? path : absolute).lexically_normal().string();
}

}  // namespace

LogSettings LogSettings::Parse(std::string_view iniText, std::string_view iniFolder) {
  LogSettings settings;
  std::string file(kDefaultFile);
  if (iniText.starts_with("\xEF\xBB\xBF")) iniText.remove_prefix(3);  // UTF-8 byte order mark

  bool inSection = false;
  while (!iniText.empty()) {
    const auto end = iniText.find('\n');
    std::string_view line = iniText.substr(0, end);
    // A last line without a line feed is still parsed: find gives npos, substr takes the rest, and
    // the text is then emptied.
    iniText.remove_prefix(end == std::string_view::npos ? iniText.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const auto close = line.find(']');
      // Any line starting with a bracket ends the current section, even one that lacks the closing
      // bracket. The section may appear more than once.
      inSection = close != std::string_view::npos && EqualsIgnoringCase(Trim(line.substr(1, close - 1)), kSection);
      continue;
    }
    // Only the first equals sign splits the line, so a value may contain more of them.
    const auto equals = line.find('=');
    if (!inSection || equals == std::string_view::npos) continue;
    Apply(settings, file, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
  }
  // Resolved after the loop, so that the default name is handled like a configured one and only
  // the last File counts.
  settings.file = ResolveFile(std::move(file), iniFolder);
  return settings;
}

// A null path leaves text and folder empty, and the default log name then resolves against the
// working directory.
LogSettings LogSettings::Load(const char* iniPath) {
  std::string text;
  std::string folder;
  if (iniPath != nullptr) {
    folder = std::filesystem::path(iniPath).parent_path().string();
    text = ReadIniText(iniPath);
  }
  return Parse(text, folder);
}

}  // namespace plxlog
