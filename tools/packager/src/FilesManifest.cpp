/*
 * Reads a manifest line by line into files_ and strings_. Load passes each line with content to
 * ParseLine, which cuts fields off the front with NextField and checks numbers with ParseNumber.
 * ParseLine leaves a short message in error_, and Load puts the manifest's path and the line
 * number before it. Loading stops at the first bad line, and the entries of earlier lines stay in
 * the vectors.
 */
#include "FilesManifest.h"

#include <fstream>
#include <optional>
#include <string_view>

namespace packager {

namespace {

// At most 8 digits, so value cannot overflow 32 bits before the check against maximum. Other
// characters count as 99, which is above both bases in use; an 8 in an octal mode fails the same
// way. "0755" in base 8 gives 493.
std::optional<std::uint32_t> ParseNumber(std::string_view text, int base, std::uint32_t maximum) {
  if (text.empty() || text.size() > 8) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : 99;
    if (digit >= base) {
      return std::nullopt;
    }
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  if (value > maximum) {
    return std::nullopt;
  }
  return value;
}

// The next comma-separated field of rest; rest keeps what follows the comma.
std::optional<std::string_view> NextField(std::string_view& rest) {
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view field = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return field;
}

}  // namespace

bool FilesManifest::Load(const std::filesystem::path& manifest) {
  std::ifstream in(manifest);
  if (!in) {
    error_ = manifest.string() + ": cannot be read";
    return false;
  }
  const std::filesystem::path folder = manifest.parent_path();
  std::string line;
  // Skipped lines are counted too, so the number in a message is the one an editor shows.
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.empty() || line.front() == '#') {
      continue;
    }
    if (!ParseLine(line, folder)) {
      error_ = manifest.string() + ":" + std::to_string(number) + ": " + error_;
      return false;
    }
  }
  // getline stops the loop at the end of the file and on a read error alike; bad() tells the error
  // apart.
  if (in.bad()) {
    error_ = manifest.string() + ": cannot be read";
    return false;
  }
  return true;
}

bool FilesManifest::ParseLine(const std::string& line, const std::filesystem::path& folder) {
  std::string_view rest = line;
  const std::optional<std::string_view> kind = NextField(rest);
  const std::optional<std::string_view> idText = kind ? NextField(rest) : std::nullopt;
  const std::optional<std::uint32_t> id = idText ? ParseNumber(*idText, 10, 0xFFFF) : std::nullopt;
  if (!kind || !id) {
    error_ = "expected file,<id>,<mode>,<source> or string,<id>,<text>";
    return false;
  }
  // The text may be empty, unlike the source of a file entry below. The limit of 0xFFFF on the id
  // makes the cast to 16 bits lossless.
  if (*kind == "string") {
    strings_.push_back({static_cast<std::uint16_t>(*id), std::string(rest)});
    return true;
  }
  if (*kind != "file") {
    error_ = "unknown kind '" + std::string(*kind) + "'";
    return false;
  }
  const std::optional<std::string_view> modeText = NextField(rest);
  const std::optional<std::uint32_t> mode = modeText ? ParseNumber(*modeText, 8, 07777) : std::nullopt;
  if (!mode || rest.empty()) {
    error_ = "expected file,<id>,<mode in octal, at most 7777>,<source>";
    return false;
  }
  std::filesystem::path source(rest);
  if (source.is_relative()) {
    source = folder / source;
  }
  files_.push_back({static_cast<std::uint16_t>(*id), *mode, source});
  return true;
}

}  // namespace packager
