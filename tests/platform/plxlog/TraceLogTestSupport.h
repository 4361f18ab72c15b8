#pragma once

// Helpers for the trace-log tests, which drive the library only through its exported functions
// and look at what lands in the log file, on standard error and on standard output.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FileContents.h"
#include "TempFolder.h"

namespace plxlog_test {

inline constexpr const char* kModule = "ZELCORTALKWANDWEBADAPTER.EXE";
inline constexpr const char* kSource = "Caller.cpp";
inline constexpr const char* kIniName = "ZelcorTalkWandWebAdapter.ini";
inline constexpr const char* kLogName = "ZelcorTalkWandWebAdapter.log";

using testsupport::TempFolder;

using IniSettings = std::vector<std::pair<std::string, std::string>>;

// The ini as the setup installs it, with the given keys set to other values (in place when the
// key is installed, appended otherwise).
std::string InstalledIni(const IniSettings& changes = {});
std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& content);
using testsupport::ReadFile;
std::vector<std::string> ReadLines(const std::filesystem::path& path);

// Writes `dir/ZelcorTalkWandWebAdapter.ini` and calls fnLOGInit with it.
std::filesystem::path InitWith(const TempFolder& dir, const std::string& iniText);

// One entry line taken apart.
struct Entry {
  std::string date;  // YYYY-MM-DD HH:MM:SS.mmm
  long pid = 0;
  long tid = 0;
  std::string module;
  std::string file;
  int line = 0;
  std::string kind;
  std::string text;
  std::string KindAndText() const { return kind + " " + text; }
};
std::optional<Entry> ParseEntry(const std::string& line);
// "KIND text" of every line, or the line itself where it is not an entry.
std::vector<std::string> KindsAndTexts(const std::vector<std::string>& lines);

// Sends what the code under test writes to a file descriptor into a file until Text() is called.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  std::string Text();  // stops capturing

 private:
  int fd_;
  int saved_ = -1;
  TempFolder dir_;
  std::optional<std::string> text_;
};

}  // namespace plxlog_test
