// The "newValue" of the LED request: its conversion to a browser LED value, the LED state that
// value maps to, and what SetLedState then does with the reply. Each is checked against the rules
// written out here independently of the adapter's code.
//
// Input: the first byte picks the form, the rest is the text:
//   0: "newValue" is that text as a JSON string (any bytes, NUL included)
//   1: "newValue" is that text read as JSON (any value)
//   2: the whole request is that text read as JSON (an object; "newValue" may be missing)

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <json/value.h>

#include "CyclingController.h"
#include "ZekoTalkWandWebAdapter/ButtonControllerSlot.h"
#include "ZekoTalkWandWebAdapter/DeviceCommands.h"
#include "ZekoTalkWandWebAdapter/ILogger.h"
#include "ZekoTalkWandWebAdapter/JsonCodec.h"

using namespace adapter;

namespace {

constexpr std::uint32_t kMissing = 4294967295u;
constexpr std::int64_t kInt32Min = -2147483648LL;
constexpr std::int64_t kInt32Max = 2147483647LL;

class QuietLogger final : public ILogger {
 public:
  QuietLogger() { SetLevel(3); }
  void WriteErrorLogLine(const char16_t*, const char16_t*, std::uint32_t, std::int32_t) override {}
  void WriteWarningLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
  void WriteInfoLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
  void WriteTraceLogLine(const char16_t*, const char16_t*, std::uint32_t) override {}
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "led_new_value: %s\n", what);
  std::abort();
}

// Text: blanks (as the C library counts them), an optional sign, at least one digit; what follows
// the digits does not count. Outside the signed 32-bit range it is no value.
std::optional<std::uint32_t> ExpectedFromText(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  if (at == text.size() || text[at] < '0' || text[at] > '9') {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + (text[at] - '0');
    if (magnitude > kInt32Max + 1) {
      return std::nullopt;
    }
  }
  const std::int64_t number = negative ? -magnitude : magnitude;
  if (number < kInt32Min || number > kInt32Max) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(number));
}

// Numbers: whole and within 0 .. 2^32-1; 2^32-1 itself stands for "missing".
std::optional<std::uint32_t> ExpectedValue(const Json::Value& request) {
  if (!request.isMember("newValue")) {
    return std::nullopt;
  }
  const Json::Value& value = request["newValue"];
  std::optional<std::uint32_t> number;
  if (value.isString()) {
    number = ExpectedFromText(value.asString());
  } else if (value.type() == Json::intValue) {
    const Json::Int64 v = value.asInt64();
    if (v >= 0 && v <= kMissing) number = static_cast<std::uint32_t>(v);
  } else if (value.type() == Json::uintValue) {
    const Json::UInt64 v = value.asUInt64();
    if (v <= kMissing) number = static_cast<std::uint32_t>(v);
  } else if (value.type() == Json::realValue) {
    const double v = value.asDouble();
    if (v >= 0 && v <= kMissing && std::floor(v) == v) number = static_cast<std::uint32_t>(v);
  }
  if (number && *number == kMissing) {
    return std::nullopt;
  }
  return number;
}

// The LED state for the browser values 0 .. 10.
std::optional<std::int32_t> ExpectedState(std::uint32_t value) {
  static constexpr std::int32_t kStates[] = {1, 2, 3, 6, 7, 9, 10, 11, 1, 1, 1};
  if (value >= std::size(kStates)) {
    return std::nullopt;
  }
  return kStates[value];
}

struct Commands {
  QuietLogger logger;
  CyclingController controller;
  ButtonControllerSlot slot;
  DeviceCommands commands{logger, slot};
  adapter::JsonCodec json;

  Commands() { slot.Install(&controller); }

  // The text as the channel would read it. Nesting deep enough to make the reader throw is the
  // channel's business, not this target's: such a text is skipped.
  bool Parse(const std::string& text, Json::Value& value) {
    try {
      return json.Parse(text.data(), text.data() + text.size(), value);
    } catch (const std::exception&) {
      return false;
    }
  }
};

void CheckSetLedState(Commands& c, const Json::Value& request, std::optional<std::uint32_t> value) {
  Json::Value reply = request;
  reply["errorCode"] = 0;
  const std::optional<std::int32_t> state = value ? ExpectedState(*value) : std::nullopt;
  const std::size_t callsBefore = c.controller.Calls();
  c.commands.SetLedState(reply);
  const Json::Value unchanged = request.isMember("newValue") ? request["newValue"] : Json::Value();
  const bool newValueKept = request.isMember("newValue") ? reply.isMember("newValue") && reply["newValue"] == unchanged
                                                         : !reply.isMember("newValue");
  if (!state) {
    if (reply["errorCode"] != 2) Fail("an invalid value was not answered with errorCode 2");
    if (!newValueKept) Fail("an invalid value changed \"newValue\"");
    if (c.controller.Calls() != callsBefore) Fail("an invalid value reached the controller");
    return;
  }
  if (c.controller.Calls() != callsBefore + 1) Fail("a valid value did not reach the controller once");
  switch (callsBefore % 5) {
    case 0:
    case 1:
      if (reply["errorCode"] != 0) Fail("a set LED state was not answered with errorCode 0");
      if (!reply["newValue"].isInt() || reply["newValue"].asInt64() != *value) {
        Fail("a set LED state did not write back \"newValue\" as the integer");
      }
      if (c.controller.LedState() != *state) Fail("the controller got the wrong LED state");
      break;
    case 2:
      if (reply["errorCode"] != 5) Fail("a failed controller call did not pass its result on");
      if (!newValueKept) Fail("a failed controller call changed \"newValue\"");
      break;
    default:
      if (reply["errorCode"] != 0) Fail("a controller exception changed \"errorCode\"");
      if (!newValueKept) Fail("a controller exception changed \"newValue\"");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Commands c;
  if (size == 0) {
    return 0;
  }
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Json::Value request(Json::objectValue);
  request["type"] = 26452;
  request["senderId"] = 1;
  switch (data[0] % 3) {
    case 0:
      request["newValue"] = text;
      break;
    case 1: {
      Json::Value value;
      if (!c.Parse(text, value)) return -1;
      request["newValue"] = value;
      break;
    }
    default:
      if (!c.Parse(text, request) || !request.isObject()) return -1;
      break;
  }

  const std::optional<std::uint32_t> expected = ExpectedValue(request);
  if (DeviceCommands::ReadNewValue(request) != expected) {
    Fail("\"newValue\" read differently from the rules");
  }
  if (expected) {
    const std::optional<DeviceCommands::VexaXAudioLEDState> mapped = c.commands.mapLedState(*expected, nullptr);
    const std::optional<std::int32_t> state = ExpectedState(*expected);
    if (mapped.has_value() != state.has_value() || (mapped && static_cast<std::int32_t>(*mapped) != *state)) {
      Fail("mapLedState differs from the LED table");
    }
  }
  CheckSetLedState(c, request, expected);
  return 0;
}
