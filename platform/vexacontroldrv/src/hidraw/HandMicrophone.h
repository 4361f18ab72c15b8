#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hidraw/ButtonEdges.h"

namespace vexa::hidraw {

// The command interface of a hand microphone speaks 9-byte reports without report ids; byte 0
// says what a report is. A command is written with report id 0 in front: 10 bytes.
inline constexpr std::size_t kHandMicrophoneReportSize = 9;
inline constexpr std::size_t kCommandWriteSize = kHandMicrophoneReportSize + 1;

// Byte 0 of the reports the device sends on its own.
inline constexpr std::uint8_t kReportButtons = 0x80;
inline constexpr std::uint8_t kReportStatus = 0x94;
inline constexpr std::uint8_t kReportMotion = 0x9E;

// Command bytes; an answer carries its command byte in byte 0.
inline constexpr std::uint8_t kCommandSetLeds = 0x02;
inline constexpr std::uint8_t kCommandSetEventMode = 0x0D;
inline constexpr std::uint8_t kCommandGetEventMode = 0x8D;
inline constexpr std::uint8_t kCommandIsPremium = 0x83;
inline constexpr std::uint8_t kCommandDeviceCode = 0x87;
inline constexpr std::uint8_t kCommandDeviceCodes = 0x8B;
inline constexpr std::uint8_t kCommandFirmware = 0x91;
inline constexpr std::uint8_t kCommandNewestDeviceCode = 0x96;

// Bits of the button report's 16-bit mask (bytes 7-8, little-endian) that are no buttons: the
// barcode scanner's end and success flags.
inline constexpr std::uint16_t kScanEndBit = 1U << 0;
inline constexpr std::uint16_t kScanSuccessBit = 1U << 7;

enum class ReportKind {
  Buttons,  // `buttons` holds the mask
  Motion,   // `laidDown` says which way
  Status,   // wireless/battery status, bytes as sent
  Answer,   // byte 0 is the command byte of a command that waits for its answer
  Ignored,  // too short, or a byte 0 nobody asked for
};

struct HandMicrophoneReport {
  ReportKind kind = ReportKind::Ignored;
  std::uint16_t buttons = 0;
  bool laidDown = false;
  std::array<std::uint8_t, kHandMicrophoneReportSize> bytes{};  // the first 9 bytes as read
};

// Sorts one report read from the command interface. `pending` holds the command bytes whose
// answers are awaited. Reports shorter than 9 bytes are ignored; longer ones are read by their
// first 9 bytes, the rest is padding this interface does not define.
HandMicrophoneReport ClassifyHandMicrophoneReport(std::span<const std::uint8_t> report,
                                                  std::span<const std::uint8_t> pending);

// The buttons of the command interface's mask, as 0x700 codes.
std::span<const ButtonBit> HandMicrophoneButtons();

// The slider positions of a slide-switch model, keyed by its device code; empty for a model with
// push buttons only.
std::span<const ButtonBit> SliderFor(std::uint32_t deviceCode);

// Finds a microphone's device code with a chain of at most four commands, once at attach. The
// caller writes the Pending() command, feeds every answer it reads, and calls GiveUp() when an
// answer does not come in time.
class Identification {
 public:
  // The longest chain of answers it asks for.
  static constexpr int kMaxAnswers = 4;

  // The command byte to send and await now; nullopt once done.
  std::optional<std::uint8_t> Pending() const { return done_ ? std::nullopt : std::optional(pending_); }

  // A report read while waiting. Anything but a full answer to the pending command is ignored.
  void Answer(std::span<const std::uint8_t> report);

  // No answer in time: ends with the code known so far (the largest code of 0x8B while its
  // firmware question was left open), else 0.
  void GiveUp();

  bool Done() const { return done_; }
  // The device code, 0 = unknown.
  std::uint32_t Code() const { return done_ ? code_ : 0; }
  // The main firmware version the 0x91 answer gave, when it was asked.
  std::optional<std::uint8_t> FirmwareMain() const { return firmwareMain_; }

 private:
  void Finish(std::uint32_t code);

  std::uint8_t pending_ = kCommandIsPremium;
  bool done_ = false;
  bool newestCodeFromBytes5And6_ = false;
  std::uint32_t code_ = 0;  // the best known so far while not done
  std::optional<std::uint8_t> firmwareMain_;
};

// The name the model table expects: "3200" below 3700, "SMP3810" from 3700 on, empty for 0.
std::string NameForCode(std::uint32_t code);

using CommandBuffer = std::array<std::uint8_t, kCommandWriteSize>;

// The write buffer of a command: report id 0, the command byte, then bytes 1-8 of the report.
CommandBuffer CommandReport(std::uint8_t command, const std::array<std::uint8_t, 8>& bytes1To8 = {});

// The set-LEDs command: the three LED fields go into bytes 6-8.
CommandBuffer LedCommandReport(const std::array<std::uint8_t, 3>& fields);

}  // namespace vexa::hidraw
