#include "CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "devicesim/ButtonNames.h"
#include "devicesim/HidrawDeviceModel.h"

namespace devicesim {

namespace {

// hidraw's read buffer holds at most this much of one report.
constexpr std::size_t kMostSentBytes = 64;

// Decimal, or hexadecimal with 0x; the whole word must be the number.
std::optional<std::uint32_t> ParseNumber(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') {
    return std::nullopt;
  }
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Json::Value Request(const char* op) {
  Json::Value request(Json::objectValue);
  request["op"] = op;
  return request;
}

// Reads "--name value" options for the device and the source; the rest of the words stay.
class OptionReader {
 public:
  OptionReader(const std::vector<std::string>& words, std::size_t first, std::string& error)
      : words_(words), next_(first), error_(error) {}

  bool AtEnd() const { return next_ >= words_.size(); }
  const std::string& Peek() const { return words_[next_]; }
  std::string Take() { return words_[next_++]; }

  bool Value(const std::string& option, std::string& value) {
    if (AtEnd()) {
      error_ = option + " needs a value";
      return false;
    }
    value = Take();
    return true;
  }

  // A device option at the front: consumed into device; false with error when malformed. Sets
  // matched when the word was a device option at all.
  bool DeviceOption(DeviceDescription& device, bool& matched) {
    matched = true;
    const std::string option = Peek();
    std::string value;
    if (option == "--model" || option == "--serial") {
      Take();
      if (!Value(option, value)) {
        return false;
      }
      (option == "--model" ? device.model : device.serial) = value;
      return true;
    }
    if (option == "--vendor" || option == "--product" || option == "--firmware") {
      Take();
      if (!Value(option, value)) {
        return false;
      }
      const auto number = ParseNumber(value);
      if (!number) {
        error_ = option + " takes a number (decimal or 0x hexadecimal), not '" + value + "'";
        return false;
      }
      (option == "--vendor" ? device.vendor : option == "--product" ? device.product : device.firmware) = *number;
      return true;
    }
    if (option == "--source") {
      Take();
      if (!Value(option, value)) {
        return false;
      }
      const auto source = ParseSource(value);
      if (!source) {
        error_ = "--source is microphone, foot, mobile or a number, not '" + value + "'";
        return false;
      }
      device.source = *source;
      return true;
    }
    matched = false;
    return true;
  }

 private:
  const std::vector<std::string>& words_;
  std::size_t next_;
  std::string& error_;
};

// The button's code for a press or release: a name of the table, or a code as given.
std::optional<std::uint16_t> ButtonCode(const std::string& word, bool pressed) {
  if (const ButtonName* button = FindButton(word)) {
    return pressed ? button->pressed : button->released;
  }
  const auto number = ParseNumber(word);
  if (!number || *number > std::numeric_limits<std::uint16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*number);
}

}  // namespace

std::optional<std::vector<Json::Value>> ParseControlCommand(const std::vector<std::string>& words, std::string& error) {
  if (words.empty()) {
    error = "no command";
    return std::nullopt;
  }
  const std::string& command = words[0];
  OptionReader options(words, 1, error);
  std::vector<Json::Value> requests;
  if (command == "plug") {
    // Only the fields given change; the simulator keeps the others.
    DeviceDescription given;
    Json::Value device(Json::objectValue);
    while (!options.AtEnd()) {
      const std::string option = options.Peek();
      bool matched = false;
      if (!options.DeviceOption(given, matched)) {
        return std::nullopt;
      }
      if (!matched) {
        error = "plug does not take '" + option + "'";
        return std::nullopt;
      }
      const Json::Value all = ToJson(given);
      const std::string key = option.substr(2);
      device[key] = all[key];
    }
    Json::Value request = Request("plug");
    if (!device.empty()) {
      request["device"] = device;
    }
    requests.push_back(request);
  } else if (command == "press" || command == "release" || command == "click") {
    if (options.AtEnd()) {
      error = command + " needs a button name or code";
      return std::nullopt;
    }
    const std::string button = options.Take();
    std::optional<std::uint16_t> source;
    while (!options.AtEnd()) {
      DeviceDescription device;
      bool matched = false;
      const std::string option = options.Peek();
      if (option != "--source" || !options.DeviceOption(device, matched)) {
        if (error.empty()) {
          error = command + " takes only --source, not '" + option + "'";
        }
        return std::nullopt;
      }
      source = device.source;
    }
    for (const bool pressed : {true, false}) {
      if ((command == "press" && !pressed) || (command == "release" && pressed)) {
        continue;
      }
      const auto code = ButtonCode(button, pressed);
      if (!code) {
        error = "no button named '" + button + "' (names: see help; or a code 0 to 65535)";
        return std::nullopt;
      }
      Json::Value request = Request("button");
      request["code"] = *code;
      if (source) {
        request["source"] = *source;
      }
      requests.push_back(request);
    }
  } else if (command == "barcode") {
    if (words.size() != 2) {
      error = "barcode needs exactly one text (quote it when it has blanks)";
      return std::nullopt;
    }
    Json::Value request = Request("barcode");
    request["text"] = words[1];
    requests.push_back(request);
  } else if (command == "audio" || command == "fail") {
    const auto number = words.size() == 2 ? ParseNumber(words[1]) : std::nullopt;
    if (!number || (command == "audio" && *number > 1)) {
      error = command == "audio" ? "audio needs the kind: 0 (recording device) or 1 (other)"
                                 : "fail needs the result the next driver command returns";
      return std::nullopt;
    }
    Json::Value request = Request(command == "audio" ? "audio" : "fail");
    request[command == "audio" ? "kind" : "result"] = *number;
    requests.push_back(request);
  } else if (command == "send") {
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i) {
      text += (i == 1 ? "" : " ") + words[i];
    }
    const auto bytes = ParseHexBytes(text);
    if (!bytes || bytes->empty() || bytes->size() > kMostSentBytes) {
      error =
          "send needs the bytes of one report in hexadecimal (1 to 64 of them), e.g. send 80 00 00 00 00 00 00 00 01";
      return std::nullopt;
    }
    Json::Value request = Request("send");
    request["bytes"] = HexBytes(*bytes);
    requests.push_back(request);
  } else if (command == "unplug" || command == "reactivate" || command == "status" || command == "quit" ||
             command == "grant") {
    if (words.size() != 1) {
      error = command + " takes no arguments";
      return std::nullopt;
    }
    requests.push_back(Request(command.c_str()));
  } else {
    error = "unknown command '" + command + "'";
    return std::nullopt;
  }
  return requests;
}

std::optional<Invocation> ParseCommandLine(const std::vector<std::string>& arguments, std::string& error) {
  Invocation invocation;
  invocation.socketPath = DefaultSocketPath();
  OptionReader options(arguments, 0, error);
  bool serveOptions = false;
  std::string hidrawOnly;  // an option that needs --hidraw-root
  while (!options.AtEnd()) {
    const std::string word = options.Peek();
    if (word == "--socket") {
      options.Take();
      if (!options.Value(word, invocation.socketPath)) {
        return std::nullopt;
      }
      continue;
    }
    if (word == "-h" || word == "--help" || word == "help") {
      invocation.kind = Invocation::Kind::Help;
      return invocation;
    }
    if (word.rfind("--", 0) != 0) {
      break;
    }
    serveOptions = true;
    bool matched = false;
    if (!options.DeviceOption(invocation.device, matched)) {
      return std::nullopt;
    }
    if (matched) {
      const std::string key = word.substr(2);
      invocation.givenDevice[key] = ToJson(invocation.device)[key];
      continue;
    }
    options.Take();
    std::string value;
    if (word == "--hidraw-root") {
      if (!options.Value(word, invocation.hidrawRoot)) {
        return std::nullopt;
      }
      if (invocation.hidrawRoot.empty()) {
        error = "--hidraw-root needs a folder";
        return std::nullopt;
      }
    } else if (word == "--inaccessible") {
      hidrawOnly = word;
      invocation.accessible = false;
    } else if (word == "--gamepad-report-id") {
      hidrawOnly = word;
      if (!options.Value(word, value)) {
        return std::nullopt;
      }
      const auto number = ParseNumber(value);
      if (!number || *number == 0 || *number > 0xFF) {
        error = "--gamepad-report-id takes a report id of 1 to 255, not '" + value + "'";
        return std::nullopt;
      }
      invocation.gamepadReportId = static_cast<std::uint8_t>(*number);
    } else if (word == "--unplugged") {
      invocation.plugged = false;
    } else if (word == "--configuration") {
      if (!options.Value(word, value)) {
        return std::nullopt;
      }
      const auto number = ParseNumber(value);
      if (!number) {
        error = "--configuration takes a number, not '" + value + "'";
        return std::nullopt;
      }
      invocation.configuration = *number;
    } else if (word == "--stdin") {
      invocation.input = StandardInput::On;
    } else if (word == "--no-stdin") {
      invocation.input = StandardInput::Off;
    } else {
      error = "unknown option '" + word + "'";
      return std::nullopt;
    }
  }
  if (!hidrawOnly.empty() && invocation.hidrawRoot.empty()) {
    error = hidrawOnly + " is for a byte-level device: give --hidraw-root too";
    return std::nullopt;
  }
  if (!invocation.hidrawRoot.empty() && invocation.configuration != 0) {
    error = "--configuration is a word of the wire's device; a byte-level device has none";
    return std::nullopt;
  }
  if (options.AtEnd()) {
    return invocation;  // serve
  }
  if (serveOptions) {
    error =
        "options other than --socket start a simulator and take no command; for a running one, "
        "give the device options to plug";
    return std::nullopt;
  }
  std::vector<std::string> words;
  while (!options.AtEnd()) {
    words.push_back(options.Take());
  }
  if (words[0] == "wait") {
    invocation.kind = Invocation::Kind::Wait;
    if (words.size() == 3 && words[1] == "--timeout") {
      const auto seconds = ParseNumber(words[2]);
      if (!seconds) {
        error = "--timeout takes whole seconds";
        return std::nullopt;
      }
      invocation.timeout = std::chrono::seconds(*seconds);
    } else if (words.size() != 1) {
      error = "wait takes only --timeout SECONDS";
      return std::nullopt;
    }
    return invocation;
  }
  auto requests = ParseControlCommand(words, error);
  if (!requests) {
    return std::nullopt;
  }
  invocation.kind = Invocation::Kind::Control;
  invocation.requests = std::move(*requests);
  return invocation;
}

std::vector<std::string> SplitWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t' || c == '\r')) {
      if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) {
    words.push_back(std::move(word));
  }
  return words;
}

std::string UsageText() {
  std::string buttons;
  for (const ButtonName& button : Buttons()) {
    buttons += (buttons.empty() ? "" : ", ") + std::string(button.name);
  }
  return "usage:\n"
         "  zelcor-devicesim [--socket PATH] [DEVICE OPTIONS] [--unplugged] [--configuration N]\n"
         "                   [--stdin | --no-stdin]\n"
         "      runs the simulator with one control device (plugged in unless --unplugged)\n"
         "  zelcor-devicesim [--socket PATH] --hidraw-root DIR [DEVICE OPTIONS] [--unplugged]\n"
         "                   [--inaccessible] [--gamepad-report-id N] [--stdin | --no-stdin]\n"
         "      plays a real dictation device byte for byte as hidraw nodes of a fake sysfs tree\n"
         "      under DIR (DIR/sys, DIR/dev); drivers on the socket see no device then\n"
         "  zelcor-devicesim [--socket PATH] COMMAND [ARGUMENTS]\n"
         "      tells the running simulator\n"
         "\n"
         "device options: --model NAME --vendor N --product N --firmware N --serial TEXT\n"
         "                --source microphone|foot|mobile|N   (numbers decimal or 0x hexadecimal)\n"
         "with --hidraw-root: --model is the model code (SMP3810, 3200, 6001, ...), --product the USB\n"
         "                product (0x0C1C, 0x0C1D, 0x0C1E hand microphones, 0x0FA0 gamepad mode,\n"
         "                0x1844 and 0x091A foot controls; --source foot alone gives 0x1844),\n"
         "                --firmware the USB bcdDevice, --vendor the USB vendor (0x0911)\n"
         "\n"
         "commands:\n"
         "  plug [DEVICE OPTIONS]     plug the device in (options change only the fields given)\n"
         "  unplug                    pull it out\n"
         "  press BUTTON [--source S]     press a button: a name or a driver command code\n"
         "  release BUTTON [--source S]   release it\n"
         "  click BUTTON [--source S]     press and release\n"
         "  barcode TEXT              scan a barcode (announced while configuration bit 0x20 is set)\n"
         "  audio KIND                the default audio device changed: 0 recording, 1 other\n"
         "  fail RESULT               the next driver command (not the connection query) returns RESULT\n"
         "  reactivate                ask the drivers' hosts to activate again\n"
         "  status                    print the simulator's state as JSON\n"
         "  grant                     byte-level device: open its root-only nodes to everyone\n"
         "  send BYTES                byte-level device: one input report as given, in hexadecimal\n"
         "  wait [--timeout SECONDS]  wait until a simulator answers (default 10 seconds)\n"
         "  quit                      end the simulator\n"
         "\n"
         "buttons: " +
         buttons +
         "\n"
         "\n"
         "The socket is $ZELCOR_DEVICESIM_SOCKET, else $XDG_RUNTIME_DIR/zelcor-devicesim.sock,\n"
         "else /tmp/zelcor-devicesim-<uid>.sock. Standard input is read for the same commands when\n"
         "it is a terminal (or with --stdin).\n";
}

}  // namespace devicesim
