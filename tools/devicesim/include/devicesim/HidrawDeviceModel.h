#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace devicesim {

// What a real dictation device of the hidraw catalogue says about itself in bytes: its report
// descriptors, its answers to the identification commands, the bit of each button in its state
// reports. Written from the devices' report layouts alone, so that the player stays a faithful
// counterpart of the driver's decoders and never a mirror of them.

inline constexpr std::uint16_t kHidrawVendor = 0x0911;
inline constexpr std::size_t kCommandReportBytes = 9;

// How the device's USB interfaces are laid out, told by its product id.
enum class HidrawFamily {
  HandMicrophone,         // one command interface: buttons, LEDs, identification
  GamepadModeMicrophone,  // a command interface plus a gamepad interface carrying the buttons
  FootControl,            // one gamepad-like interface, an 8-bit pedal mask, no output reports
};

// One device to play.
struct HidrawDeviceModel {
  std::uint32_t code = 3200;             // what identification yields: 3200, 3810, 5000, 6001, ...
  std::uint16_t vendor = kHidrawVendor;  // another vendor's device is one the driver must leave alone
  std::uint16_t product = 0x0C1C;
  std::uint16_t bcdDevice = 0x0143;
  std::string serial = "ZKHID-0001";
  std::string hidUniq;  // HID_UNIQ of the HID folder; empty: none
  std::string port = "1-1";
  // A report id in front of every gamepad-interface report (0: none); the descriptor says so.
  std::uint8_t gamepadReportId = 0;

  bool operator==(const HidrawDeviceModel&) const = default;
};

// 0x0FA0 is the gamepad mode, 0x1844 and 0x091A the foot controls; any other product plays a
// hand microphone with the command interface only.
HidrawFamily FamilyOfProduct(std::uint16_t product);
// "SMP3810", "smp3810" or "3200": the code; nullopt for anything else or a code beyond 16 bits.
std::optional<std::uint32_t> ParseModelCode(std::string_view text);
// The name the driver makes of a code: below 3700 the decimal text, from 3700 "SMP" + code.
std::string ModelName(std::uint32_t code);

// The report descriptors the device publishes, one per USB interface, in interface order.
std::vector<std::uint8_t> CommandReportDescriptor();
std::vector<std::uint8_t> GamepadReportDescriptor(std::uint8_t reportId);
std::vector<std::uint8_t> FootControlReportDescriptor();

using CommandReport = std::array<std::uint8_t, kCommandReportBytes>;

// Identification paths, chosen by the code's range (see HidrawDeviceModel.cpp for the bytes):
//   below 3500        older model: 0x83 bit 7 of byte 8 clear, code in 0x87 bytes 7-8
//   3500 to 3999      premium: 0x83 bit set, codes in 0x8B
//   4000 to 4999      premium: 0x8B, firmware 0x91 (main version 4)
//   5000 to 5999      0x8B as a 4000, 0x91 main version 6, code in 0x96 bytes 5-6
//   6000 and above    newest class: 0x8B byte 1 = 1, code in 0x96 bytes 7-8
enum class IdentificationPath { Older, Premium, Premium4000, Class5000, Newest };
IdentificationPath PathOfCode(std::uint32_t code);
// The identification commands of the command interface.
bool IsIdentificationCommand(std::uint8_t command);
// The device's answer to an identification command; nullopt when a device of that code does not
// know the command (an older model never answers 0x8B, 0x91 or 0x96; only the 5000 and newest
// classes answer 0x96; premium models do not answer 0x87).
std::optional<CommandReport> IdentificationAnswer(std::uint32_t code, std::uint8_t command);

// A button as a bit of the state mask of the interface that carries the buttons.
struct HidrawButton {
  std::string_view name;  // the simulator's button name (ButtonNames.h), or a name of its own
  std::uint16_t pressed;  // the driver's 0x700 code; 0: the bit is no button to the driver
  std::uint8_t bit;
};
// The buttons of a device: command-interface mask (bytes 7-8 LE of 0x80 reports) for hand
// microphones, gamepad mask (16-bit LE) for the gamepad mode, pedal mask for foot controls
// (the fourth pedal only on the 4-pedal 0x091A).
std::span<const HidrawButton> ButtonsOf(HidrawFamily family, std::uint16_t product);

// Slide-switch models: the mask bits of the slider positions (exactly one stays set), empty for a
// model without a slider. Only the command interface carries a slider.
std::vector<std::uint8_t> SliderBits(std::uint32_t code);

// "80 00 01": bytes as two-digit hexadecimal, blank between.
std::string HexBytes(std::span<const std::uint8_t> bytes);
// The reverse, for people typing reports; nullopt for anything but hexadecimal bytes.
std::optional<std::vector<std::uint8_t>> ParseHexBytes(std::string_view text);

}  // namespace devicesim
