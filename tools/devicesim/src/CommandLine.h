#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "devicesim/DeviceDescription.h"

namespace devicesim {

enum class StandardInput { Auto, On, Off };

// What one run of zelcor-devicesim is to do.
struct Invocation {
  enum class Kind { Serve, Control, Wait, Help };
  Kind kind = Kind::Serve;
  std::string socketPath;
  // Serve
  DeviceDescription device;
  bool plugged = true;
  std::uint32_t configuration = 0;
  StandardInput input = StandardInput::Auto;
  // Serve with --hidraw-root: the device is played byte for byte on a fake hidraw tree there, and
  // the device options given (their JSON members, as plug takes them) describe it.
  std::string hidrawRoot;
  bool accessible = true;
  std::uint8_t gamepadReportId = 0;
  Json::Value givenDevice{Json::objectValue};
  // Control: the requests, in order (click is a press and a release).
  std::vector<Json::Value> requests;
  // Wait
  std::chrono::milliseconds timeout{10000};
};

// Parses the program's arguments (without the program name); nullopt with a message in error.
std::optional<Invocation> ParseCommandLine(const std::vector<std::string>& arguments, std::string& error);
// Parses one control command: the words after the program's options, or a line typed in
// interactive mode split by SplitWords.
std::optional<std::vector<Json::Value>> ParseControlCommand(const std::vector<std::string>& words, std::string& error);
// Splits at blanks; double quotes keep blanks inside a word.
std::vector<std::string> SplitWords(std::string_view line);
std::string UsageText();

}  // namespace devicesim
