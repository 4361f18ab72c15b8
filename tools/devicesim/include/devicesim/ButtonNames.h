#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace devicesim {

// A button of the simulated device and the driver command codes its press and release send.
struct ButtonName {
  std::string_view name;
  std::uint16_t pressed;
  std::uint16_t released;
};

// Every named button, in the order of the driver's command table.
std::span<const ButtonName> Buttons();
// Finds a button by name, ignoring case; "Command" and "PlayStopToggle" are accepted for Cmd and
// PSToggle. Null when there is none.
const ButtonName* FindButton(std::string_view name);
// "Record pressed" for a code of the table (the second codes of Stop, Play and Record included),
// else "code N".
std::string DescribeButtonCode(std::uint16_t code);

}  // namespace devicesim
