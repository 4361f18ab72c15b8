#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vexa::hidraw {

// What sysfs tells about one hidraw node, read without opening the node. Anything sysfs lacks or
// holds in a form the kernel would not write is left empty or 0.
struct HidrawNodeInfo {
  std::string name;       // "hidraw0"
  std::string node;       // <root>/dev/hidraw0
  std::string hidFolder;  // canonical sysfs folder of the HID device
  // Canonical sysfs folder of the USB device: equal for all interfaces of one physical device;
  // empty when the node is not on USB.
  std::string usbDevice;
  std::uint16_t bus = 0, vendor = 0, product = 0, bcdDevice = 0;  // bus and ids from HID_ID
  std::string serial;                                             // USB serial, else HID_UNIQ, else empty
  std::string hidName;
  std::vector<std::uint8_t> reportDescriptor;
};

// Every hidraw node under <root>/sys/class/hidraw, sorted by node number. root is as HidrawRoot()
// gives it ("" for the real system). Never throws for what it finds in sysfs.
std::vector<HidrawNodeInfo> ScanHidrawNodes(const std::string& root);
// One node by its name ("hidraw3"); nullopt when sysfs has no such node or its device folder
// cannot be resolved inside <root>/sys/devices.
std::optional<HidrawNodeInfo> ReadHidrawNode(const std::string& root, const std::string& name);

// "hidraw" and decimal digits: the only names taken from sysfs and /dev.
bool IsHidrawNodeName(const std::string& name);

}  // namespace vexa::hidraw
