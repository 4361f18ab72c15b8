#include "devicesim/FakeHidrawTree.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace devicesim {

namespace {

namespace fs = std::filesystem;

// The PCI controller every fake device hangs off; a common xHCI address.
constexpr std::string_view kControllerPath = "devices/pci0000:00/0000:00:14.0";
constexpr std::string_view kControllerName = "0000:00:14.0";
// hidraw's character-device major is allocated at boot; this is a typical one.
constexpr int kHidrawMajor = 241;
constexpr std::uint16_t kUsbBus = 0x0003;
// Far more nodes than a machine has; only a bound on the search for a free number.
constexpr int kMostNodes = 4096;

[[noreturn]] void Fail(int code, const std::string& what) {
  throw std::system_error(code, std::generic_category(), what);
}

[[noreturn]] void FailErrno(const std::string& what) {
  Fail(errno, what);
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "B-P[.P...]": the kernel's name of a USB device by bus and port chain. It becomes folder names,
// so nothing else is let through.
bool IsUsbPort(std::string_view port) {
  const auto dash = port.find('-');
  if (dash == std::string_view::npos || !IsDigits(port.substr(0, dash))) {
    return false;
  }
  std::string_view rest = port.substr(dash + 1);
  for (;;) {
    const auto dot = rest.find('.');
    if (!IsDigits(rest.substr(0, dot))) {
      return false;
    }
    if (dot == std::string_view::npos) {
      return true;
    }
    rest.remove_prefix(dot + 1);
  }
}

bool IsNodeName(std::string_view name) {
  constexpr std::string_view kPrefix = "hidraw";
  return name.starts_with(kPrefix) && IsDigits(name.substr(kPrefix.size()));
}

std::string Hex4(std::uint16_t value, bool upper) {
  char text[8];
  std::snprintf(text, sizeof text, upper ? "%04X" : "%04x", static_cast<unsigned>(value));
  return text;
}

std::string Hex8Upper(std::uint16_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

void WriteAttribute(const fs::path& file, std::string_view content) {
  runtime::FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                                    S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH));
  if (!fd.Valid()) {
    FailErrno("cannot write " + file.string());
  }
  if (runtime::WriteFully(fd.Get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    FailErrno("cannot write " + file.string());
  }
}

// A text attribute as the kernel prints it: the value and a line end. An empty value is an
// attribute the device does not have.
void WriteTextAttribute(const fs::path& file, const std::string& value) {
  if (!value.empty()) {
    WriteAttribute(file, value + "\n");
  }
}

void MakeFolders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) {
    Fail(error.value(), "cannot make " + folder.string());
  }
}

void MakeLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  if (error) {
    Fail(error.value(), "cannot link " + link.string());
  }
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// HID_NAME as usbhid composes it from the USB strings.
std::string HidName(const FakeUsbDevice& device) {
  std::string name = device.manufacturer;
  if (!device.productName.empty()) {
    name += name.empty() ? device.productName : " " + device.productName;
  }
  if (name.empty()) {
    name = "HID " + Hex4(device.vendor, false) + ":" + Hex4(device.product, false);
  }
  return name;
}

// A listening SOCK_SEQPACKET socket at path with the given mode. It is bound under a name the
// watchers of dev/ ignore and renamed into place once it listens, so that the node appears only
// when a connect can succeed.
runtime::FileDescriptor ListenAtNode(const fs::path& path, mode_t mode) {
  const fs::path temporary = path.parent_path() / ("." + path.filename().string() + ".new");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = temporary.string();
  if (text.size() >= sizeof address.sun_path) {
    Fail(ENAMETOOLONG, "node path too long for a socket: " + path.string());
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  runtime::FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) {
    FailErrno("socket");
  }
  ::unlink(text.c_str());
  // The socket API's own convention for addresses.
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    FailErrno("cannot bind " + text);
  }
  if (::listen(socket.Get(), 16) != 0 || ::chmod(text.c_str(), mode) != 0 ||
      ::rename(text.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(text.c_str());
    Fail(code, "cannot listen at " + path.string());
  }
  return socket;
}

}  // namespace

FakeHidrawTree::FakeHidrawTree(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') {
    root_.pop_back();
  }
}

FakeHidrawTree::~FakeHidrawTree() {
  while (!plugged_.empty()) {
    const std::string port = plugged_.begin()->first;
    try {
      Unplug(port);
    } catch (...) {  // a tree half removed by someone else: nothing more to do
      plugged_.erase(port);
    }
  }
}

std::string FakeHidrawTree::NodePath(const std::string& name) const {
  return root_ + "/dev/" + name;
}

int FakeHidrawTree::LowestFreeNode() const {
  const fs::path classFolder = fs::path(root_) / "sys/class/hidraw";
  for (int number = 0; number < kMostNodes; ++number) {
    const std::string name = "hidraw" + std::to_string(number);
    if (!Exists(classFolder / name) && !Exists(NodePath(name))) {
      return number;
    }
  }
  Fail(ENOSPC, "no free hidraw number under " + root_);
}

std::vector<FakeHidrawTree::Node> FakeHidrawTree::Plug(const FakeUsbDevice& device, bool accessible) {
  if (!IsUsbPort(device.port)) {
    Fail(EINVAL, "not a USB port name: " + device.port);
  }
  const fs::path sys = fs::path(root_) / "sys";
  const std::string bus = device.port.substr(0, device.port.find('-'));
  // A device behind hubs sits in the folder of each hub on its way: usb1/1-1/1-1.2/1-1.2.4.
  std::vector<std::string> chain;
  for (auto dot = device.port.find('.'); dot != std::string::npos; dot = device.port.find('.', dot + 1)) {
    chain.push_back(device.port.substr(0, dot));
  }
  chain.push_back(device.port);
  fs::path usbRelative = fs::path(kControllerPath) / ("usb" + bus);
  for (const auto& hop : chain) {
    usbRelative /= hop;
  }
  const fs::path usbFolder = sys / usbRelative;
  if (plugged_.contains(device.port) || Exists(usbFolder)) {
    Fail(EEXIST, "a device is already plugged at " + device.port);
  }

  plugged_[device.port] = Plugged{usbFolder.string(), {}};
  try {
    // The root hub, as the walk from a device upwards meets it.
    const fs::path rootHub = sys / kControllerPath / ("usb" + bus);
    MakeFolders(rootHub);
    if (!Exists(rootHub / "idVendor")) {
      WriteAttribute(rootHub / "idVendor", "1d6b\n");
      WriteAttribute(rootHub / "idProduct", "0002\n");
    }
    MakeFolders(usbFolder);
    WriteAttribute(usbFolder / "idVendor", Hex4(device.vendor, false) + "\n");
    WriteAttribute(usbFolder / "idProduct", Hex4(device.product, false) + "\n");
    WriteAttribute(usbFolder / "bcdDevice", Hex4(device.bcdDevice, false) + "\n");
    WriteTextAttribute(usbFolder / "serial", device.serial);
    WriteTextAttribute(usbFolder / "manufacturer", device.manufacturer);
    WriteTextAttribute(usbFolder / "product", device.productName);
    WriteAttribute(usbFolder / "busnum", bus + "\n");

    const fs::path classFolder = sys / "class/hidraw";
    MakeFolders(classFolder);
    MakeFolders(fs::path(root_) / "dev");
    const std::string portTail = device.port.substr(device.port.find('-') + 1);
    std::vector<Node> nodes;
    for (const auto& interface : device.interfaces) {
      const std::string interfaceName = device.port + ":1." + std::to_string(interface.number);
      const fs::path interfaceFolder = usbFolder / interfaceName;
      MakeFolders(interfaceFolder);
      char number[8];
      std::snprintf(number, sizeof number, "%02x\n", static_cast<unsigned>(interface.number & 0xFF));
      WriteAttribute(interfaceFolder / "bInterfaceNumber", number);
      WriteAttribute(interfaceFolder / "bInterfaceClass", "03\n");

      std::string hidName;
      do {
        ++hidSequence_;
        hidName = Hex4(kUsbBus, true) + ":" + Hex4(device.vendor, true) + ":" + Hex4(device.product, true) + "." +
                  Hex4(static_cast<std::uint16_t>(hidSequence_), true);
      } while (Exists(interfaceFolder / hidName));
      const fs::path hidFolder = interfaceFolder / hidName;
      MakeFolders(hidFolder);
      const std::string hidId = Hex4(kUsbBus, true) + ":" + Hex8Upper(device.vendor) + ":" + Hex8Upper(device.product);
      WriteAttribute(hidFolder / "uevent", "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=" + HidName(device) +
                                               "\nHID_PHYS=usb-" + std::string(kControllerName) + "-" + portTail +
                                               "/input" + std::to_string(interface.number) +
                                               "\nHID_UNIQ=" + device.hidUniq + "\nMODALIAS=hid:b0003g0001v" +
                                               Hex8Upper(device.vendor) + "p" + Hex8Upper(device.product) + "\n");
      WriteAttribute(hidFolder / "report_descriptor",
                     std::string_view(reinterpret_cast<const char*>(interface.reportDescriptor.data()),
                                      interface.reportDescriptor.size()));

      const int nodeNumber = LowestFreeNode();
      const std::string name = "hidraw" + std::to_string(nodeNumber);
      const fs::path nodeFolder = hidFolder / "hidraw" / name;
      MakeFolders(nodeFolder);
      plugged_[device.port].names.push_back(name);
      const std::string dev = std::to_string(kHidrawMajor) + ":" + std::to_string(nodeNumber);
      WriteAttribute(nodeFolder / "dev", dev + "\n");
      WriteAttribute(nodeFolder / "uevent", "MAJOR=" + std::to_string(kHidrawMajor) +
                                                "\nMINOR=" + std::to_string(nodeNumber) + "\nDEVNAME=" + name + "\n");
      MakeLink(fs::path("../../..") / hidName, nodeFolder / "device");
      // From the node's folder up to sys/, then into the class: as deep as the folder sits.
      const fs::path nodeRelative = usbRelative / interfaceName / hidName / "hidraw" / name;
      fs::path up;
      for (auto part = nodeRelative.begin(); part != nodeRelative.end(); ++part) {
        up /= "..";
      }
      MakeLink(up / "class/hidraw", nodeFolder / "subsystem");
      MakeLink(fs::path("../..") / nodeRelative, classFolder / name);

      // The kernel makes the node after its sysfs folder; udev gives it its mode.
      const mode_t mode = accessible ? 0666 : (::geteuid() == 0 ? 0600 : 0000);
      nodes.push_back(Node{name, ListenAtNode(NodePath(name), mode)});
    }
    return nodes;
  } catch (...) {
    try {
      Unplug(device.port);
    } catch (...) {  // the first failure is the one to tell
    }
    throw;
  }
}

void FakeHidrawTree::MakeAccessible(const std::string& name) {
  if (!IsNodeName(name)) {
    Fail(EINVAL, "not a hidraw node name: " + name);
  }
  if (::chmod(NodePath(name).c_str(), 0666) != 0) {
    FailErrno("cannot change the mode of " + NodePath(name));
  }
}

void FakeHidrawTree::Unplug(const std::string& port) {
  const auto found = plugged_.find(port);
  if (found == plugged_.end()) {
    return;
  }
  const Plugged device = found->second;
  plugged_.erase(found);
  // Nodes first, then their folders: a node never outlives what describes it.
  for (const auto& name : device.names) {
    if (::unlink(NodePath(name).c_str()) != 0 && errno != ENOENT) {
      FailErrno("cannot remove " + NodePath(name));
    }
  }
  for (const auto& name : device.names) {
    std::error_code ignored;  // a link never made, when plugging failed half-way
    fs::remove(fs::path(root_) / "sys/class/hidraw" / name, ignored);
  }
  std::error_code error;
  fs::remove_all(device.usbFolder, error);
  if (error) {
    Fail(error.value(), "cannot remove " + device.usbFolder);
  }
}

}  // namespace devicesim
