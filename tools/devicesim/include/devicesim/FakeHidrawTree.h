#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/FileDescriptor.h"

namespace devicesim {

// One HID interface of a USB device: one hidraw node.
struct FakeHidInterface {
  int number = 0;  // bInterfaceNumber
  std::vector<std::uint8_t> reportDescriptor;
};

// A USB device as sysfs shows it. Empty texts are attributes the device does not have (no file).
struct FakeUsbDevice {
  std::string port = "1-1";  // bus-port[.port...], as the kernel names it: "1-1", "3-2.4"
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::uint16_t bcdDevice = 0;
  std::string serial;
  std::string manufacturer;
  std::string productName;
  std::string hidUniq;  // HID_UNIQ in the HID device's uevent
  std::vector<FakeHidInterface> interfaces;
};

// Writes the sysfs and /dev layout of hidraw devices under a root folder, as a real machine has it
// under / (sys/devices/pci0000:00/0000:00:14.0/usbB/<port>/..., sys/class/hidraw/hidrawN as a
// relative symbolic link, dev/hidrawN), so that discovery code reads it unchanged. The node is a
// SOCK_SEQPACKET Unix socket listening at dev/hidrawN: it keeps report boundaries, and its peer
// closing reads as an unplug. Whoever plugs a device serves its nodes.
//
// Failures to write the tree throw std::system_error. Not for sharing between threads without a
// lock. The destructor unplugs what is still plugged.
class FakeHidrawTree {
 public:
  struct Node {
    std::string name;                  // "hidraw0"
    runtime::FileDescriptor listener;  // listening at <root>/dev/<name>, non-blocking
  };

  explicit FakeHidrawTree(std::string root);
  ~FakeHidrawTree();
  FakeHidrawTree(const FakeHidrawTree&) = delete;
  FakeHidrawTree& operator=(const FakeHidrawTree&) = delete;

  const std::string& Root() const noexcept { return root_; }
  // <root>/dev/<name>
  std::string NodePath(const std::string& name) const;

  // Writes the device's folders, then one node per interface, in the order given, numbered lowest
  // free first as the kernel does. Not accessible: a node only root may open (mode 0600; 0000 when
  // this process is not root, since it cannot give the node to root). A port already plugged is
  // refused with EEXIST.
  std::vector<Node> Plug(const FakeUsbDevice& device, bool accessible = true);
  // Opens a node to everyone (mode 0666): an attribute change, as udev's ACL shows up.
  void MakeAccessible(const std::string& name);
  // Removes the port's nodes first, then its sysfs folders and links. Nothing plugged there: no-op.
  void Unplug(const std::string& port);

 private:
  struct Plugged {
    std::string usbFolder;  // <root>/sys/devices/.../<port>
    std::vector<std::string> names;
  };

  int LowestFreeNode() const;

  std::string root_;
  std::map<std::string, Plugged> plugged_;  // by port
  unsigned hidSequence_ = 0;                // the kernel numbers HID devices and never reuses one
};

}  // namespace devicesim
