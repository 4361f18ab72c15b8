#pragma once

#include <cstdint>
#include <string>

namespace vexa {

// What the driver knows of a device, read once at arrival; info and status are answered from
// it, with no device I/O.
struct DeviceRecord {
  std::string name;
  std::string firmware;  // decimal text
  std::string serial;
  std::uint32_t vendor = 0;
  std::uint16_t product = 0;
  std::uint32_t groups = 0;
  std::uint16_t source = 0;

  bool operator==(const DeviceRecord&) const = default;
};

}  // namespace vexa
