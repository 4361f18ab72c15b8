/*
 * Builds the ini texts, runs the initialisation and takes the results apart for the trace-log
 * tests. A test usually passes changed settings through InstalledIni to InitWith, then reads the
 * log with ReadLines and reduces it with KindsAndTexts. Failures in the set-up itself are thrown
 * as exceptions, so that a test does not go on with an ini or a capture that is not there.
 */
#include "TraceLogTestSupport.h"
#include "FileContents.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "plxlog/plxlog.h"

namespace plxlog_test {

std::string InstalledIni(const IniSettings& changes) {
  IniSettings settings = {
      {"Enable", "no"},          {"File", ".\\ZelcorTalkWandWebAdapter.log"},
      {"MaxLines", "nolimit"},   {"LogParams", "no"},
      {"LogComments", "no"},     {"LogVariables", "no"},
      {"Timeout", "2000"},       {"WrapAtMax", "yes"},
      {"UseOutputDebug", "no"},  {"FilterFunctions", "\"\xA7\""},
      {"FilterVariables", "no"}, {"FilterComments", "no"},
  };
  // Changes are applied in order and also look through keys appended earlier, so of two changes to
  // one key the later wins and the key still appears once.
  for (const auto& [key, value] : changes) {
    bool replaced = false;
    for (auto& setting : settings) {
      if (setting.first == key) {
        setting.second = value;
        replaced = true;
      }
    }
    if (!replaced) settings.emplace_back(key, value);
  }
  // A line feed goes before each setting and none after the last; callers that append text
  // continue the last value's line.
  std::string text = "[LOGInitSettings]";
  for (const auto& [key, value] : settings) text += "\n" + key + "=" + value;
  return text;
}

std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& content) {
  if (!testsupport::WriteFile(path, content)) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// A last line without a line feed counts as a line, and a final line feed adds no empty one.
std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::filesystem::path InitWith(const TempFolder& dir, const std::string& iniText) {
  const auto ini = WriteFile(dir.Path() / kIniName, iniText);
  fnLOGInit(kModule, kSource, __LINE__, ini.c_str());
  return ini;
}

std::optional<Entry> ParseEntry(const std::string& line) {
  // Built once, as compiling a regex is slow. Module, file and text may be empty, but a blank
  // inside module or file makes the line no entry.
  static const std::regex format(
      R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) \[(\d+):(\d+)\] (\S*) (\S*):(-?\d+) (FUNC|COMMENT|VAR|ERR) (.*)$)");
  std::smatch match;
  if (!std::regex_match(line, match, format)) return std::nullopt;
  return Entry{match[1], std::stol(match[2]), std::stol(match[3]), match[4], match[5], std::stoi(match[6]), match[7],
               match[8]};
}

std::vector<std::string> KindsAndTexts(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const auto& line : lines) {
    const auto entry = ParseEntry(line);
    result.push_back(entry ? entry->KindAndText() : line);
  }
  return result;
}

FdCapture::FdCapture(int fd) : fd_(fd) {
  // Text already buffered by stdio belongs to the old target and must leave before the descriptor
  // is switched.
  std::fflush(nullptr);
  const int file = ::open((dir_.Path() / "captured").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Keeps the original target reachable, so that Text() can put it back.
  saved_ = ::dup(fd_);
  if (file < 0 || saved_ < 0 || ::dup2(file, fd_) < 0) throw std::runtime_error("cannot capture");
  ::close(file);
}

FdCapture::~FdCapture() {
  // Gives the descriptor back even when a test ends early and never asked for the text.
  Text();
}

std::string FdCapture::Text() {
  // Only the first call restores the descriptor and reads the file; later calls return the stored
  // text, as the saved descriptor is closed by then.
  if (!text_) {
    // Anything still in stdio buffers was written during the capture, so it has to go out while
    // the descriptor still points to the file.
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    text_ = ReadFile(dir_.Path() / "captured");
  }
  return *text_;
}

}  // namespace plxlog_test
