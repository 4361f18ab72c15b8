#include "hidraw/HandMicrophone.h"

#include <algorithm>
#include <array>

namespace vexa::hidraw {

namespace {

// Mask bits: byte 7 is bits 0-7, byte 8 bits 8-15.
constexpr std::uint8_t kBitF1 = 1;
constexpr std::uint8_t kBitF2 = 2;
constexpr std::uint8_t kBitF3 = 3;
constexpr std::uint8_t kBitF4 = 4;
constexpr std::uint8_t kBitCommand = 5;
constexpr std::uint8_t kBitRecord = 8;
constexpr std::uint8_t kBitStop = 9;
constexpr std::uint8_t kBitPlay = 10;
constexpr std::uint8_t kBitFastForward = 11;
constexpr std::uint8_t kBitRewind = 12;
constexpr std::uint8_t kBitEol = 13;
constexpr std::uint8_t kBitInsert = 14;
constexpr std::uint8_t kBitInstruction = 15;

constexpr std::array kButtons{
    ButtonBit{kBitF1, 44, 45},          ButtonBit{kBitF2, 46, 47},      ButtonBit{kBitF3, 48, 49},
    ButtonBit{kBitF4, 50, 51},          ButtonBit{kBitCommand, 18, 19}, ButtonBit{kBitRecord, 6, 7},
    ButtonBit{kBitStop, 2, 3},          ButtonBit{kBitPlay, 4, 5},      ButtonBit{kBitFastForward, 14, 15},
    ButtonBit{kBitRewind, 12, 13},      ButtonBit{kBitEol, 10, 11},     ButtonBit{kBitInsert, 8, 9},
    ButtonBit{kBitInstruction, 42, 43},
};

// Slider positions report the second Stop/Play/Record codes, so the host can tell a slider from
// a button; rewind and fast forward have only one pair.
constexpr std::array kSliderRecordStopPlayRewind{
    ButtonBit{kBitRecord, 28, 29},
    ButtonBit{kBitStop, 24, 25},
    ButtonBit{kBitPlay, 26, 27},
    ButtonBit{kBitRewind, 12, 13},
};
constexpr std::array kSliderForwardStopPlayRewind{
    ButtonBit{kBitFastForward, 14, 15},
    ButtonBit{kBitStop, 24, 25},
    ButtonBit{kBitPlay, 26, 27},
    ButtonBit{kBitRewind, 12, 13},
};

struct SliderModel {
  std::uint32_t code;
  std::span<const ButtonBit> positions;
};

constexpr std::array<SliderModel, 10> kSliderModels{{
    {3210, kSliderRecordStopPlayRewind},
    {3310, kSliderRecordStopPlayRewind},
    {3510, kSliderRecordStopPlayRewind},
    {3610, kSliderRecordStopPlayRewind},
    {3710, kSliderRecordStopPlayRewind},
    {3810, kSliderRecordStopPlayRewind},
    {4010, kSliderRecordStopPlayRewind},
    {3220, kSliderForwardStopPlayRewind},
    {3520, kSliderForwardStopPlayRewind},
    {3720, kSliderForwardStopPlayRewind},
}};

// A newer generation still answers 4000 or 4010 to 0x8B; its firmware answer gives it away.
constexpr std::uint32_t kCodeAskFirmwareA = 4000;
constexpr std::uint32_t kCodeAskFirmwareB = 4010;
constexpr std::uint8_t kFirmwareOfNewestGeneration = 6;
constexpr std::uint32_t kFirstSmpCode = 3700;
constexpr std::uint8_t kPremiumFlag = 0x80;

std::uint32_t BigEndian16(std::span<const std::uint8_t> report, std::size_t at) {
  return (static_cast<std::uint32_t>(report[at]) << 8) | report[at + 1];
}

}  // namespace

HandMicrophoneReport ClassifyHandMicrophoneReport(std::span<const std::uint8_t> report,
                                                  std::span<const std::uint8_t> pending) {
  HandMicrophoneReport result;
  if (report.size() < kHandMicrophoneReportSize) {
    return result;
  }
  std::copy_n(report.begin(), kHandMicrophoneReportSize, result.bytes.begin());
  const std::uint8_t first = result.bytes[0];
  if (first == kReportButtons) {
    result.kind = ReportKind::Buttons;
    result.buttons = static_cast<std::uint16_t>(result.bytes[7] | (result.bytes[8] << 8));
  } else if (first == kReportMotion) {
    result.kind = ReportKind::Motion;
    result.laidDown = result.bytes[8] == 1;
  } else if (first == kReportStatus) {
    result.kind = ReportKind::Status;
  } else if (std::find(pending.begin(), pending.end(), first) != pending.end()) {
    result.kind = ReportKind::Answer;
  }
  return result;
}

std::span<const ButtonBit> HandMicrophoneButtons() {
  return kButtons;
}

std::span<const ButtonBit> SliderFor(std::uint32_t deviceCode) {
  const auto* found = std::find_if(kSliderModels.begin(), kSliderModels.end(),
                                   [deviceCode](const SliderModel& m) { return m.code == deviceCode; });
  return found != kSliderModels.end() ? found->positions : std::span<const ButtonBit>();
}

void Identification::Answer(std::span<const std::uint8_t> report) {
  if (done_ || report.size() < kHandMicrophoneReportSize || report[0] != pending_) {
    return;
  }
  switch (pending_) {
    case kCommandIsPremium:
      pending_ = (report[8] & kPremiumFlag) != 0 ? kCommandDeviceCodes : kCommandDeviceCode;
      return;
    case kCommandDeviceCode:
      Finish(BigEndian16(report, 7));
      return;
    case kCommandDeviceCodes: {
      if (report[1] != 0) {
        pending_ = kCommandNewestDeviceCode;
        return;
      }
      code_ = std::max({BigEndian16(report, 2), BigEndian16(report, 4), BigEndian16(report, 6)});
      if (code_ == kCodeAskFirmwareA || code_ == kCodeAskFirmwareB) {
        pending_ = kCommandFirmware;
        return;
      }
      Finish(code_);
      return;
    }
    case kCommandFirmware:
      firmwareMain_ = report[5];
      if (report[5] == kFirmwareOfNewestGeneration) {
        newestCodeFromBytes5And6_ = true;
        pending_ = kCommandNewestDeviceCode;
        return;
      }
      Finish(code_);
      return;
    case kCommandNewestDeviceCode: {
      const std::uint32_t fromBytes5And6 = BigEndian16(report, 5);
      Finish(newestCodeFromBytes5And6_ && fromBytes5And6 != 0 ? fromBytes5And6 : BigEndian16(report, 7));
      return;
    }
    default:
      GiveUp();
      return;
  }
}

void Identification::GiveUp() {
  Finish(code_);
}

void Identification::Finish(std::uint32_t code) {
  code_ = code;
  done_ = true;
}

std::string NameForCode(std::uint32_t code) {
  if (code == 0) {
    return {};
  }
  std::string number = std::to_string(code);
  return code < kFirstSmpCode ? number : "SMP" + number;
}

CommandBuffer CommandReport(std::uint8_t command, const std::array<std::uint8_t, 8>& bytes1To8) {
  CommandBuffer buffer{};
  buffer[0] = 0x00;  // report id: the interface uses none
  buffer[1] = command;
  std::copy(bytes1To8.begin(), bytes1To8.end(), buffer.begin() + 2);
  return buffer;
}

CommandBuffer LedCommandReport(const std::array<std::uint8_t, 3>& fields) {
  std::array<std::uint8_t, 8> bytes{};
  // bytes1To8[i] is report byte i + 1: the fields sit in bytes 6, 7 and 8.
  std::copy(fields.begin(), fields.end(), bytes.begin() + 5);
  return CommandReport(kCommandSetLeds, bytes);
}

}  // namespace vexa::hidraw
