#include "devicesim/HidrawDeviceModel.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace devicesim {

namespace {

constexpr std::uint16_t kGamepadModeProduct = 0x0FA0;
constexpr std::uint16_t kFootControl3Pedals = 0x1844;
constexpr std::uint16_t kFootControl4Pedals = 0x091A;

// HID short items: the prefix byte is tag | type | size (1, 2 bytes: size codes 1, 2).
constexpr std::uint8_t kUsagePage1 = 0x05;
constexpr std::uint8_t kUsagePage2 = 0x06;
constexpr std::uint8_t kUsage = 0x09;
constexpr std::uint8_t kUsageMinimum = 0x19;
constexpr std::uint8_t kUsageMaximum = 0x29;
constexpr std::uint8_t kCollection = 0xA1;
constexpr std::uint8_t kApplication = 0x01;
constexpr std::uint8_t kEndCollection = 0xC0;
constexpr std::uint8_t kLogicalMinimum = 0x15;
constexpr std::uint8_t kLogicalMaximum1 = 0x25;
constexpr std::uint8_t kLogicalMaximum2 = 0x26;
constexpr std::uint8_t kReportSize = 0x75;
constexpr std::uint8_t kReportCount = 0x95;
constexpr std::uint8_t kReportId = 0x85;
constexpr std::uint8_t kInput = 0x81;
constexpr std::uint8_t kOutput = 0x91;
constexpr std::uint8_t kDataVariableAbsolute = 0x02;
constexpr std::uint8_t kGenericDesktop = 0x01;
constexpr std::uint8_t kJoystick = 0x04;
constexpr std::uint8_t kButtonPage = 0x09;

// Generic desktop / joystick with one input field of single-bit buttons.
std::vector<std::uint8_t> ButtonDescriptor(std::uint8_t reportId, std::uint8_t buttons) {
  std::vector<std::uint8_t> bytes{kUsagePage1, kGenericDesktop, kUsage, kJoystick, kCollection, kApplication};
  if (reportId != 0) {
    bytes.insert(bytes.end(), {kReportId, reportId});
  }
  bytes.insert(bytes.end(), {kUsagePage1, kButtonPage, kUsageMinimum, 0x01, kUsageMaximum, buttons, kLogicalMinimum,
                             0x00, kLogicalMaximum1, 0x01, kReportSize, 0x01, kReportCount, buttons, kInput,
                             kDataVariableAbsolute, kEndCollection});
  return bytes;
}

constexpr CommandReport Report(std::initializer_list<std::uint8_t> bytes) {
  CommandReport report{};
  std::size_t i = 0;
  for (const std::uint8_t byte : bytes) {
    report[i++] = byte;
  }
  return report;
}

constexpr std::uint8_t High(std::uint32_t code) {
  return static_cast<std::uint8_t>((code >> 8) & 0xFF);
}
constexpr std::uint8_t Low(std::uint32_t code) {
  return static_cast<std::uint8_t>(code & 0xFF);
}

// The answers the known devices give, byte for byte.
constexpr CommandReport kOlderModelAnswer83 = Report({0x83, 0x02, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00, 0x55});
constexpr CommandReport kPremiumAnswer83 = Report({0x83, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x01, 0x95});
constexpr CommandReport kCodes3800 = Report({0x8B, 0x00, 0x00, 0x00, 0x0E, 0xD8, 0x0E, 0x10, 0x00});
constexpr CommandReport kCodes4000 = Report({0x8B, 0x00, 0x0F, 0xA0, 0x0E, 0x74, 0x0D, 0xAC, 0x00});
constexpr CommandReport kNewestClassCodes = Report({0x8B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
constexpr CommandReport kFirmware4000 = Report({0x91, 0x00, 0x00, 0x41, 0x41, 0x04, 0x2E, 0x00, 0x41});
constexpr CommandReport kFirmware5000 = Report({0x91, 0x00, 0x00, 0x05, 0x07, 0x06, 0x2E, 0x00, 0x07});

constexpr std::array<HidrawButton, 15> kHandMicrophoneButtons{{
    {"ScanEnd", 0, 0},
    {"Function1", 44, 1},
    {"Function2", 46, 2},
    {"Function3", 48, 3},
    {"Function4", 50, 4},
    {"Cmd", 18, 5},
    {"ScanSuccess", 0, 7},
    {"Record", 6, 8},
    {"Stop", 2, 9},
    {"Play", 4, 10},
    {"FastForward", 14, 11},
    {"FastRewind", 12, 12},
    {"EOL", 10, 13},
    {"Insert", 8, 14},
    {"Instruction", 42, 15},
}};

// No Stop in gamepad mode.
constexpr std::array<HidrawButton, 12> kGamepadButtons{{
    {"FastRewind", 12, 0},
    {"Play", 4, 1},
    {"FastForward", 14, 2},
    {"Insert", 8, 4},
    {"Record", 6, 5},
    {"Cmd", 18, 6},
    {"Instruction", 42, 9},
    {"Function1", 44, 10},
    {"Function2", 46, 11},
    {"Function3", 48, 12},
    {"Function4", 50, 13},
    {"EOL", 10, 14},
}};

// The fourth pedal is the last row; the 3-pedal control has the first three.
constexpr std::array<HidrawButton, 4> kPedals{{
    {"FastRewind", 12, 0},
    {"Play", 4, 1},
    {"FastForward", 14, 2},
    {"EOL", 10, 3},
}};

constexpr std::array<std::uint32_t, 7> kRecordStopPlayRewindSliders{3210, 3310, 3510, 3610, 3710, 3810, 4010};
constexpr std::array<std::uint32_t, 3> kForwardStopPlayRewindSliders{3220, 3520, 3720};
constexpr std::uint8_t kRecordBit = 8;
constexpr std::uint8_t kStopBit = 9;
constexpr std::uint8_t kPlayBit = 10;
constexpr std::uint8_t kForwardBit = 11;
constexpr std::uint8_t kRewindBit = 12;

}  // namespace

HidrawFamily FamilyOfProduct(std::uint16_t product) {
  switch (product) {
    case kGamepadModeProduct:
      return HidrawFamily::GamepadModeMicrophone;
    case kFootControl3Pedals:
    case kFootControl4Pedals:
      return HidrawFamily::FootControl;
    default:
      return HidrawFamily::HandMicrophone;
  }
}

std::optional<std::uint32_t> ParseModelCode(std::string_view text) {
  if (text.size() > 3 && std::equal(text.begin(), text.begin() + 3, "SMP",
                                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; })) {
    text.remove_prefix(3);
  }
  std::uint32_t code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || code == 0 || code > 0xFFFF) {
    return std::nullopt;
  }
  return code;
}

std::string ModelName(std::uint32_t code) {
  return code < 3700 ? std::to_string(code) : "SMP" + std::to_string(code);
}

std::vector<std::uint8_t> CommandReportDescriptor() {
  // Vendor page 0xFFA0, usage 1: one 9-byte input report and one 9-byte output report, no ids.
  return {kUsagePage2,   0xA0,
          0xFF,          kUsage,
          0x01,          kCollection,
          kApplication,  kLogicalMinimum,
          0x00,          kLogicalMaximum2,
          0xFF,          0x00,
          kReportSize,   0x08,
          kReportCount,  kCommandReportBytes,
          kUsage,        0x01,
          kInput,        kDataVariableAbsolute,
          kUsage,        0x01,
          kOutput,       kDataVariableAbsolute,
          kEndCollection};
}

std::vector<std::uint8_t> GamepadReportDescriptor(std::uint8_t reportId) {
  return ButtonDescriptor(reportId, 16);
}

std::vector<std::uint8_t> FootControlReportDescriptor() {
  return ButtonDescriptor(0, 8);
}

IdentificationPath PathOfCode(std::uint32_t code) {
  if (code < 3500) {
    return IdentificationPath::Older;
  }
  if (code < 4000) {
    return IdentificationPath::Premium;
  }
  if (code < 5000) {
    return IdentificationPath::Premium4000;
  }
  if (code < 6000) {
    return IdentificationPath::Class5000;
  }
  return IdentificationPath::Newest;
}

bool IsIdentificationCommand(std::uint8_t command) {
  return command == 0x83 || command == 0x87 || command == 0x8B || command == 0x91 || command == 0x96;
}

std::optional<CommandReport> IdentificationAnswer(std::uint32_t code, std::uint8_t command) {
  const IdentificationPath path = PathOfCode(code);
  const bool older = path == IdentificationPath::Older;
  switch (command) {
    case 0x83:
      return older ? kOlderModelAnswer83 : kPremiumAnswer83;
    case 0x87:
      if (!older) {
        return std::nullopt;
      }
      return Report({0x87, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, High(code), Low(code)});
    case 0x8B:
      switch (path) {
        case IdentificationPath::Older:
          return std::nullopt;
        case IdentificationPath::Premium:
          // One code in bytes 6-7, as a 3500 answers; the 3800 names the 3600 beside its own.
          return code == 3800 ? kCodes3800 : Report({0x8B, 0x00, 0x00, 0x00, 0x00, 0x00, High(code), Low(code), 0x00});
        case IdentificationPath::Premium4000:
          // The 4000's list with the model's own code in front: the largest of the three.
          return Report({0x8B, 0x00, High(code), Low(code), 0x0E, 0x74, 0x0D, 0xAC, 0x00});
        case IdentificationPath::Class5000:
          return kCodes4000;
        case IdentificationPath::Newest:
          return kNewestClassCodes;
      }
      return std::nullopt;
    case 0x91:
      if (older) {
        return std::nullopt;
      }
      return path == IdentificationPath::Class5000 ? kFirmware5000 : kFirmware4000;
    case 0x96:
      if (path == IdentificationPath::Class5000) {
        return Report({0x96, 0x00, 0x00, 0x00, 0x00, High(code), Low(code), 0x00, 0x00});
      }
      if (path == IdentificationPath::Newest) {
        return Report({0x96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, High(code), Low(code)});
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::span<const HidrawButton> ButtonsOf(HidrawFamily family, std::uint16_t product) {
  switch (family) {
    case HidrawFamily::HandMicrophone:
      return kHandMicrophoneButtons;
    case HidrawFamily::GamepadModeMicrophone:
      return kGamepadButtons;
    case HidrawFamily::FootControl:
      return std::span<const HidrawButton>(kPedals).first(product == kFootControl4Pedals ? 4 : 3);
  }
  return {};
}

std::vector<std::uint8_t> SliderBits(std::uint32_t code) {
  const auto has = [code](std::span<const std::uint32_t> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
  };
  if (has(kRecordStopPlayRewindSliders)) {
    return {kRecordBit, kStopBit, kPlayBit, kRewindBit};
  }
  if (has(kForwardStopPlayRewindSliders)) {
    return {kForwardBit, kStopBit, kPlayBit, kRewindBit};
  }
  return {};
}

std::string HexBytes(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (!text.empty()) {
      text.push_back(' ');
    }
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != ',') {
      ++end;
    }
    std::string_view word = text.substr(i, end - i);
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
      word.remove_prefix(2);
    }
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(word.data(), word.data() + word.size(), value, 16);
    if (word.empty() || word.size() > 2 || error != std::errc() || stop != word.data() + word.size()) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    i = end;
  }
  return bytes;
}

}  // namespace devicesim
