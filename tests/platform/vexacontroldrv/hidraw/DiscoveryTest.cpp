// Discovery, node opening and the device-folder watch on fake sysfs trees laid out as a real
// machine has them.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileContents.h"
#include "TempFolder.h"
#include "devicesim/FakeHidrawTree.h"
#include "hidraw/DeviceFolderWatch.h"
#include "hidraw/NodeOpening.h"
#include "hidraw/SysfsDiscovery.h"

namespace vexa::hidraw {

// For the failure messages of the watch's tests.
void PrintTo(const DeviceFolderWatch::Change& change, std::ostream* out) {
  const char* kinds[] = {"Created", "AttributesChanged", "Deleted"};
  *out << kinds[static_cast<int>(change.kind)] << " " << change.name;
}

}  // namespace vexa::hidraw

namespace {

namespace fs = std::filesystem;
using devicesim::FakeHidInterface;
using devicesim::FakeHidrawTree;
using devicesim::FakeUsbDevice;
using vexa::hidraw::DeviceFolderWatch;
using vexa::hidraw::HidrawNodeInfo;
using vexa::hidraw::OpenHidrawNode;
using vexa::hidraw::ReadHidrawNode;
using vexa::hidraw::ScanHidrawNodes;
using Change = DeviceFolderWatch::Change;
using Kind = DeviceFolderWatch::Change::Kind;

// Vendor-defined command collection, and a gamepad collection, as the devices describe them.
std::vector<std::uint8_t> CommandDescriptor() {
  return {0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x95, 0x09, 0x09, 0x01, 0x81, 0x02, 0x95, 0x09, 0x09, 0x02, 0x91, 0x02, 0xC0};
}
std::vector<std::uint8_t> GamepadDescriptor() {
  return {0x05, 0x01, 0x09, 0x04, 0xA1, 0x01, 0x05, 0x09, 0x19, 0x01, 0x29, 0x10,
          0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x10, 0x81, 0x02, 0xC0};
}

constexpr const char* kUsbRoot = "sys/devices/pci0000:00/0000:00:14.0";

FakeUsbDevice HandMicrophone() {
  FakeUsbDevice device;
  device.port = "1-1";
  device.vendor = 0x0911;
  device.product = 0x0C1C;
  device.bcdDevice = 0x0143;
  device.serial = "HM-0001";
  device.manufacturer = "Zelcor";
  device.productName = "TalkWand";
  device.hidUniq = "UNIQ-1";
  device.interfaces = {FakeHidInterface{0, CommandDescriptor()}};
  return device;
}

std::string Canonical(const fs::path& path) {
  return fs::canonical(path).string();
}

void WriteText(const fs::path& file, const std::string& text) {
  ASSERT_TRUE(testsupport::WriteFile(file, text));
}

void Link(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  ASSERT_FALSE(error) << link << ": " << error.message();
}

// The case's text as a test name.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  for (const char c : std::string(info.param.what)) {
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

void MakeFifo(const fs::path& path) {
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path << ": " << std::strerror(errno);
}

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.Valid());
    // An unprivileged child must reach the nodes: the folder is private to root otherwise.
    fs::permissions(folder.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  }

  std::string Root() const { return folder.Path().string(); }

  // A Bluetooth keyboard behind a USB Bluetooth adapter, written by hand since the tree writer
  // makes USB devices only: the adapter's ids sit above it but are not its own.
  void AddBluetoothKeyboard(const std::string& name) {
    FakeUsbDevice adapter;
    adapter.port = "1-9";
    adapter.vendor = 0x8087;
    adapter.product = 0x0026;
    adapter.serial = "ADAPTER-SERIAL";
    tree.Plug(adapter);
    const fs::path relative = fs::path(kUsbRoot) / "usb1/1-9/1-9:1.0/bluetooth/hci0/hci0:256/0005:046D:B01A.0010";
    const fs::path hidFolder = folder / relative;
    WriteText(hidFolder / "uevent",
              "DRIVER=hid-generic\nHID_ID=0005:0000046D:0000B01A\nHID_NAME=BT Keyboard\n"
              "HID_PHYS=00:11:22:33:44:55\nHID_UNIQ=aa:bb:cc:dd:ee:ff\n");
    WriteText(hidFolder / "report_descriptor", "\x05\x01");
    WriteText(hidFolder / "hidraw" / name / "dev", "241:10\n");
    Link(fs::path("../../..") / "0005:046D:B01A.0010", hidFolder / "hidraw" / name / "device");
    Link(fs::path("../..") / relative.lexically_relative("sys") / "hidraw" / name, folder / "sys/class/hidraw" / name);
  }

  testsupport::TempFolder folder{"zk-hidraw"};
  FakeHidrawTree tree{folder.Path().string()};
};

TEST_F(DiscoveryTest, ScanReportsEveryNodeWithItsSysfsFactsInNodeOrder) {
  FakeUsbDevice gamepadMode = HandMicrophone();
  gamepadMode.port = "1-2";
  gamepadMode.product = 0x0FA0;
  gamepadMode.bcdDevice = 0x0200;
  gamepadMode.serial = "GP-7";
  gamepadMode.interfaces = {FakeHidInterface{0, CommandDescriptor()}, FakeHidInterface{1, GamepadDescriptor()}};
  FakeUsbDevice footControl;
  footControl.port = "1-3.2";  // behind a hub
  footControl.vendor = 0x0911;
  footControl.product = 0x1844;
  footControl.bcdDevice = 0x0101;
  footControl.hidUniq = "FC-UNIQ-3";
  footControl.manufacturer = "Zelcor";
  footControl.interfaces = {FakeHidInterface{0, GamepadDescriptor()}};
  FakeUsbDevice mouse;
  mouse.port = "2-1";
  mouse.vendor = 0x046D;
  mouse.product = 0xC52B;
  mouse.bcdDevice = 0x1211;
  mouse.interfaces = {FakeHidInterface{2, {0x05, 0x01, 0x09, 0x02}}};
  tree.Plug(HandMicrophone());
  tree.Plug(gamepadMode);
  tree.Plug(footControl);
  tree.Plug(mouse);
  // Numbered past 9 so that an order by text would put it second.
  AddBluetoothKeyboard("hidraw10");

  const std::string usb = Canonical(folder / kUsbRoot);
  struct Expected {
    std::string name;
    std::uint16_t bus, vendor, product, bcdDevice;
    std::string serial, hidName, usbDevice;
    std::vector<std::uint8_t> descriptor;
  };
  const std::vector<Expected> expected{
      {"hidraw0", 3, 0x0911, 0x0C1C, 0x0143, "HM-0001", "Zelcor TalkWand", usb + "/usb1/1-1", CommandDescriptor()},
      {"hidraw1", 3, 0x0911, 0x0FA0, 0x0200, "GP-7", "Zelcor TalkWand", usb + "/usb1/1-2", CommandDescriptor()},
      {"hidraw2", 3, 0x0911, 0x0FA0, 0x0200, "GP-7", "Zelcor TalkWand", usb + "/usb1/1-2", GamepadDescriptor()},
      // No USB serial: HID_UNIQ stands in.
      {"hidraw3", 3, 0x0911, 0x1844, 0x0101, "FC-UNIQ-3", "Zelcor", usb + "/usb1/1-3/1-3.2", GamepadDescriptor()},
      {"hidraw4", 3, 0x046D, 0xC52B, 0x1211, "", "HID 046d:c52b", usb + "/usb2/2-1", {0x05, 0x01, 0x09, 0x02}},
      // Not on USB: nothing of the adapter above it.
      {"hidraw10", 5, 0x046D, 0xB01A, 0, "aa:bb:cc:dd:ee:ff", "BT Keyboard", "", {0x05, 0x01}},
  };

  const std::vector<HidrawNodeInfo> nodes = ScanHidrawNodes(Root());
  ASSERT_EQ(nodes.size(), expected.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const HidrawNodeInfo& node = nodes[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(node.name, want.name);
    EXPECT_EQ(node.node, Root() + "/dev/" + want.name);
    EXPECT_EQ(node.bus, want.bus);
    EXPECT_EQ(node.vendor, want.vendor);
    EXPECT_EQ(node.product, want.product);
    EXPECT_EQ(node.bcdDevice, want.bcdDevice);
    EXPECT_EQ(node.serial, want.serial);
    EXPECT_EQ(node.hidName, want.hidName);
    EXPECT_EQ(node.usbDevice, want.usbDevice);
    EXPECT_EQ(node.reportDescriptor, want.descriptor);
    EXPECT_EQ(node.hidFolder, Canonical(folder / "sys/class/hidraw" / want.name / "device"));
    // One node read on its own tells the same.
    const auto single = ReadHidrawNode(Root(), want.name);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->hidFolder, node.hidFolder);
    EXPECT_EQ(single->serial, node.serial);
  }
  // Two interfaces of one device: one USB device, two HID folders.
  EXPECT_NE(nodes[1].hidFolder, nodes[2].hidFolder);
}

TEST_F(DiscoveryTest, UnpluggedAndReplugged) {
  FakeUsbDevice second = HandMicrophone();
  second.port = "1-4";
  second.serial = "HM-0002";
  tree.Plug(HandMicrophone());
  tree.Plug(second);
  tree.Unplug("1-1");
  EXPECT_FALSE(fs::exists(tree.NodePath("hidraw0")));
  ASSERT_EQ(ScanHidrawNodes(Root()).size(), 1u);
  EXPECT_EQ(ScanHidrawNodes(Root())[0].serial, "HM-0002");
  EXPECT_FALSE(ReadHidrawNode(Root(), "hidraw0").has_value());

  // The lowest free number again, as the kernel gives it.
  const auto nodes = tree.Plug(HandMicrophone());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "hidraw0");
  const auto replugged = ReadHidrawNode(Root(), "hidraw0");
  ASSERT_TRUE(replugged.has_value());
  EXPECT_EQ(replugged->serial, "HM-0001");
}

TEST_F(DiscoveryTest, NamesThatAreNotNodeNamesNeverBecomePaths) {
  tree.Plug(HandMicrophone());
  for (const char* name :
       {"", "hidraw", "hidraw0/", "../hidraw0", "hidraw0/../hidraw0", "hidraw-1", "hidraw1", "hidraw 0", "Hidraw0"}) {
    EXPECT_FALSE(ReadHidrawNode(Root(), name).has_value()) << "'" << name << "'";
  }
  EXPECT_TRUE(ReadHidrawNode(Root(), "hidraw0").has_value());
  EXPECT_TRUE(ScanHidrawNodes(Root() + "/nothing-here").empty());
}

// Each case changes one thing of a plugged hand microphone's sysfs folders (HID_UNIQ "UNIQ-1")
// and says what discovery then reports.
struct MalformedCase {
  const char* what;
  std::function<void(const fs::path& hidFolder, const fs::path& usbFolder, const fs::path& root)> change;
  std::uint16_t bus = 3, vendor = 0x0911, product = 0x0C1C, bcdDevice = 0x0143;
  std::string serial = "HM-0001";
  std::string hidName = "Zelcor TalkWand";
  std::size_t descriptorSize = 27;
};

std::ostream& operator<<(std::ostream& out, const MalformedCase& c) {
  return out << c.what;
}

std::string Uevent(const std::string& hidId, const std::string& name = "Zelcor TalkWand") {
  return "DRIVER=hid-generic\nHID_ID=" + hidId + "\nHID_NAME=" + name + "\nHID_UNIQ=UNIQ-1\n";
}

MalformedCase Case(const char* what, std::function<void(const fs::path&, const fs::path&, const fs::path&)> change) {
  MalformedCase c;
  c.what = what;
  c.change = std::move(change);
  return c;
}

MalformedCase WithoutIds(MalformedCase c) {
  // Without a USB bus in HID_ID the USB device is not looked at: no bcdDevice, HID_UNIQ as serial.
  c.bus = 0;
  c.vendor = 0;
  c.product = 0;
  c.bcdDevice = 0;
  c.serial = "UNIQ-1";
  return c;
}

std::vector<MalformedCase> MalformedCases() {
  std::vector<MalformedCase> cases;
  auto noUevent = WithoutIds(Case("no uevent", [](auto& hid, auto&, auto&) { fs::remove(hid / "uevent"); }));
  noUevent.serial = "";
  noUevent.hidName = "";
  cases.push_back(noUevent);
  cases.push_back(WithoutIds(Case(
      "HID_ID not hex", [](auto& hid, auto&, auto&) { WriteText(hid / "uevent", Uevent("0003:0000ZZ11:00000C1C")); })));
  cases.push_back(WithoutIds(Case("HID_ID vendor wider than 16 bits", [](auto& hid, auto&, auto&) {
    WriteText(hid / "uevent", Uevent("0003:00010911:00000C1C"));
  })));
  cases.push_back(WithoutIds(Case("HID_ID vendor of nine digits", [](auto& hid, auto&, auto&) {
    WriteText(hid / "uevent", Uevent("0003:000000911:00000C1C"));
  })));
  cases.push_back(WithoutIds(Case(
      "HID_ID with two fields", [](auto& hid, auto&, auto&) { WriteText(hid / "uevent", Uevent("0003:00000911")); })));
  cases.push_back(WithoutIds(
      Case("HID_ID empty fields", [](auto& hid, auto&, auto&) { WriteText(hid / "uevent", Uevent("::")); })));
  auto longUevent = WithoutIds(Case("uevent longer than the kernel writes", [](auto& hid, auto&, auto&) {
    WriteText(hid / "uevent", Uevent("0003:00000911:00000C1C") + "X=" + std::string(5000, 'x') + "\n");
  }));
  longUevent.serial = "";
  longUevent.hidName = "";
  cases.push_back(longUevent);
  auto forgedLine = Case("a control character in HID_NAME", [](auto& hid, auto&, auto&) {
    WriteText(hid / "uevent", Uevent("0003:00000911:00000C1C", "Evil\rHID_ID=0003:00000001:00000001"));
  });
  forgedLine.hidName = "";
  cases.push_back(forgedLine);
  auto bcdNotHex = Case("bcdDevice not hex", [](auto&, auto& usb, auto&) { WriteText(usb / "bcdDevice", "zz\n"); });
  bcdNotHex.bcdDevice = 0;
  cases.push_back(bcdNotHex);
  auto bcdLong =
      Case("bcdDevice of five digits", [](auto&, auto& usb, auto&) { WriteText(usb / "bcdDevice", "10143\n"); });
  bcdLong.bcdDevice = 0;
  cases.push_back(bcdLong);
  auto bcdMissing = Case("no bcdDevice", [](auto&, auto& usb, auto&) { fs::remove(usb / "bcdDevice"); });
  bcdMissing.bcdDevice = 0;
  cases.push_back(bcdMissing);
  auto serialControl =
      Case("serial with a control character", [](auto&, auto& usb, auto&) { WriteText(usb / "serial", "HM\x01\n"); });
  serialControl.serial = "UNIQ-1";
  cases.push_back(serialControl);
  auto serialEmpty = Case("serial an empty line", [](auto&, auto& usb, auto&) { WriteText(usb / "serial", "\n"); });
  serialEmpty.serial = "UNIQ-1";
  cases.push_back(serialEmpty);
  auto serialLink = Case("serial a link to a file elsewhere", [](auto&, auto& usb, auto& root) {
    WriteText(root / "elsewhere", "STOLEN\n");
    fs::remove(usb / "serial");
    Link(root / "elsewhere", usb / "serial");
  });
  serialLink.serial = "UNIQ-1";
  cases.push_back(serialLink);
  auto serialFifo = Case("serial a fifo", [](auto&, auto& usb, auto&) {
    fs::remove(usb / "serial");
    MakeFifo(usb / "serial");
  });
  serialFifo.serial = "UNIQ-1";
  cases.push_back(serialFifo);
  auto bigDescriptor = Case("report descriptor over 4096 bytes", [](auto& hid, auto&, auto&) {
    WriteText(hid / "report_descriptor", std::string(4097, '\x05'));
  });
  bigDescriptor.descriptorSize = 0;
  cases.push_back(bigDescriptor);
  auto fullDescriptor = Case("report descriptor of 4096 bytes", [](auto& hid, auto&, auto&) {
    WriteText(hid / "report_descriptor", std::string(4096, '\x05'));
  });
  fullDescriptor.descriptorSize = 4096;
  cases.push_back(fullDescriptor);
  auto noDescriptor =
      Case("no report descriptor", [](auto& hid, auto&, auto&) { fs::remove(hid / "report_descriptor"); });
  noDescriptor.descriptorSize = 0;
  cases.push_back(noDescriptor);
  auto fifoDescriptor = Case("report descriptor a fifo", [](auto& hid, auto&, auto&) {
    fs::remove(hid / "report_descriptor");
    MakeFifo(hid / "report_descriptor");
  });
  fifoDescriptor.descriptorSize = 0;
  cases.push_back(fifoDescriptor);
  return cases;
}

class MalformedAttributeTest : public DiscoveryTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedAttributeTest, GivesTheNodeWithoutWhatIsMalformed) {
  tree.Plug(HandMicrophone());
  const fs::path usbFolder = folder / kUsbRoot / "usb1/1-1";
  const fs::path hidFolder = fs::canonical(folder / "sys/class/hidraw/hidraw0/device");
  GetParam().change(hidFolder, usbFolder, folder.Path());

  const auto nodes = ScanHidrawNodes(Root());
  ASSERT_EQ(nodes.size(), 1u);
  const HidrawNodeInfo& node = nodes[0];
  EXPECT_EQ(node.bus, GetParam().bus);
  EXPECT_EQ(node.vendor, GetParam().vendor);
  EXPECT_EQ(node.product, GetParam().product);
  EXPECT_EQ(node.bcdDevice, GetParam().bcdDevice);
  EXPECT_EQ(node.serial, GetParam().serial);
  EXPECT_EQ(node.hidName, GetParam().hidName);
  EXPECT_EQ(node.reportDescriptor.size(), GetParam().descriptorSize);
}

INSTANTIATE_TEST_SUITE_P(Attributes, MalformedAttributeTest, ::testing::ValuesIn(MalformedCases()),
                         CaseName<MalformedCase>);

// Class entries that a hostile or broken tree may hold beside one good node: none of them hangs
// the scan or shows up in it.
TEST_F(DiscoveryTest, HostileClassEntriesAreSkipped) {
  tree.Plug(HandMicrophone());
  const fs::path classFolder = folder / "sys/class/hidraw";
  const fs::path goodNode = fs::read_symlink(classFolder / "hidraw0");
  // A link to itself.
  Link("hidraw5", classFolder / "hidraw5");
  // A node folder whose device link goes round in a circle.
  const fs::path looping = folder / "sys/devices/virtual/hidraw/hidraw6";
  fs::create_directories(looping);
  Link("device", looping / "device");
  Link("../../devices/virtual/hidraw/hidraw6", classFolder / "hidraw6");
  // A device link out of sys/devices, to a folder that claims to be a hand microphone.
  const fs::path outside = folder / "outside/0003:0911:0C1C.0009";
  WriteText(outside / "uevent", Uevent("0003:00000911:00000C1C"));
  const fs::path escaping = folder / "sys/devices/virtual/hidraw/hidraw7";
  fs::create_directories(escaping);
  Link(outside, escaping / "device");
  Link("../../devices/virtual/hidraw/hidraw7", classFolder / "hidraw7");
  // A plain file, and names that only look like nodes, leading to the good node.
  WriteText(classFolder / "hidraw8", "not a link\n");
  for (const char* name : {"hidraw", "hidraw9x", ".hidraw9", "hidraw-9", "hidraw12345678901"}) {
    Link(goodNode, classFolder / name);
  }

  const auto nodes = ScanHidrawNodes(Root());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "hidraw0");
  for (const char* name : {"hidraw5", "hidraw6", "hidraw7", "hidraw8"}) {
    EXPECT_FALSE(ReadHidrawNode(Root(), name).has_value()) << name;
  }
}

// Waits for changes on the watch until count arrived, each wait bounded so that a missing change
// fails the test rather than hanging it.
std::vector<Change> WaitForChanges(DeviceFolderWatch& watch, std::size_t count) {
  std::vector<Change> changes;
  while (changes.size() < count) {
    pollfd ready{watch.Descriptor(), POLLIN, 0};
    if (::poll(&ready, 1, 10000) <= 0) {
      break;
    }
    for (auto& change : watch.TakeChanges()) {
      changes.push_back(std::move(change));
    }
  }
  return changes;
}

TEST_F(DiscoveryTest, WatchReportsNodesAppearingGettingTheirModeAndGoingOnly) {
  fs::create_directories(folder / "dev");
  DeviceFolderWatch watch;
  ASSERT_TRUE(watch.Start(Root() + "/dev"));
  // What else lives in /dev: never reported. The change after it shows that nothing came first.
  WriteText(folder / "dev/event3", "");
  WriteText(folder / "dev/hidraw", "");
  WriteText(folder / "dev/hidraw2x", "");
  fs::create_directories(folder / "dev/hidraw5");
  fs::rename(folder / "dev/event3", folder / "dev/event4");

  tree.Plug(HandMicrophone(), false);
  EXPECT_EQ(WaitForChanges(watch, 1), (std::vector<Change>{{Kind::Created, "hidraw0"}}));
  tree.MakeAccessible("hidraw0");
  EXPECT_EQ(WaitForChanges(watch, 1), (std::vector<Change>{{Kind::AttributesChanged, "hidraw0"}}));
  tree.Unplug("1-1");
  EXPECT_EQ(WaitForChanges(watch, 1), (std::vector<Change>{{Kind::Deleted, "hidraw0"}}));

  // Moved in and out, as a device manager may place a node.
  WriteText(folder / "dev/.staging", "");
  fs::rename(folder / "dev/.staging", folder / "dev/hidraw3");
  fs::rename(folder / "dev/hidraw3", folder / "dev/.gone");
  EXPECT_EQ(WaitForChanges(watch, 2), (std::vector<Change>{{Kind::Created, "hidraw3"}, {Kind::Deleted, "hidraw3"}}));
  EXPECT_FALSE(watch.TakeOverflow());
  EXPECT_TRUE(watch.Active());
}

TEST_F(DiscoveryTest, WatchOfAMissingOrRemovedFolder) {
  DeviceFolderWatch missing;
  EXPECT_FALSE(missing.Start(Root() + "/dev"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(missing.Active());
  EXPECT_TRUE(missing.TakeChanges().empty());

  fs::create_directories(folder / "dev");
  DeviceFolderWatch watch;
  ASSERT_TRUE(watch.Start(Root() + "/dev"));
  fs::remove(folder / "dev");
  pollfd ready{watch.Descriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  EXPECT_TRUE(watch.TakeChanges().empty());
  EXPECT_FALSE(watch.Active());
}

// What a node path holds, and what opening it gives: 0 means it opens.
struct OpenCase {
  const char* what;
  // Plugged nodes go into served, whose listeners must outlive the open.
  std::function<std::string(FakeHidrawTree& tree, const fs::path& root, std::vector<FakeHidrawTree::Node>& served)>
      make;
  int error;
};

std::ostream& operator<<(std::ostream& out, const OpenCase& c) {
  return out << c.what;
}

// Plugs a hand microphone and keeps its node served; the node's path.
std::string ServedNode(FakeHidrawTree& tree, std::vector<FakeHidrawTree::Node>& served) {
  auto nodes = tree.Plug(HandMicrophone());
  const std::string path = tree.NodePath(nodes.at(0).name);
  served.push_back(std::move(nodes.at(0)));
  return path;
}

std::vector<OpenCase> OpenCases() {
  return {
      {"a socket node", [](auto& tree, auto&, auto& served) { return ServedNode(tree, served); }, 0},
      {"a character device", [](auto&, auto&, auto&) { return std::string("/dev/null"); }, 0},
      {"a regular file",
       [](auto&, auto& root, auto&) {
         WriteText(root / "dev/hidraw9", "");
         return (root / "dev/hidraw9").string();
       },
       ENODEV},
      {"a fifo",
       [](auto&, auto& root, auto&) {
         MakeFifo(root / "dev/hidraw8");
         return (root / "dev/hidraw8").string();
       },
       ENODEV},
      {"a folder",
       [](auto&, auto& root, auto&) {
         fs::create_directories(root / "dev/hidraw7");
         return (root / "dev/hidraw7").string();
       },
       ENODEV},
      {"a link to a socket node",
       [](auto& tree, auto& root, auto& served) {
         Link(ServedNode(tree, served), root / "dev/hidraw6");
         return (root / "dev/hidraw6").string();
       },
       ENODEV},
      {"a link to a character device",
       [](auto&, auto& root, auto&) {
         Link("/dev/null", root / "dev/hidraw5");
         return (root / "dev/hidraw5").string();
       },
       ENODEV},
      {"nothing", [](auto&, auto& root, auto&) { return (root / "dev/hidraw4").string(); }, ENOENT},
      {"a socket nobody listens at any more",
       [](auto& tree, auto&, auto&) {
         auto nodes = tree.Plug(HandMicrophone());
         nodes.at(0).listener.Close();
         return tree.NodePath(nodes.at(0).name);
       },
       ECONNREFUSED},
  };
}

class OpenNodeTest : public DiscoveryTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenNodeTest, OpensNodesOnlyAndTellsWhy) {
  fs::create_directories(folder / "dev");
  std::vector<FakeHidrawTree::Node> served;
  const std::string path = GetParam().make(tree, folder.Path(), served);
  const auto opened = OpenHidrawNode(path);
  EXPECT_EQ(opened.error, GetParam().error) << std::strerror(opened.error);
  EXPECT_EQ(opened.fd.Valid(), GetParam().error == 0);
  if (opened.fd.Valid()) {
    EXPECT_NE(::fcntl(opened.fd.Get(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(opened.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, OpenNodeTest, ::testing::ValuesIn(OpenCases()), CaseName<OpenCase>);

TEST_F(DiscoveryTest, AnOpenedSocketNodeKeepsReportBoundaries) {
  auto nodes = tree.Plug(HandMicrophone());
  auto opened = OpenHidrawNode(tree.NodePath(nodes[0].name));
  ASSERT_EQ(opened.error, 0);
  const runtime::FileDescriptor device(::accept4(nodes[0].listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(device.Valid()) << std::strerror(errno);

  const std::uint8_t buttons[9] = {0x80, 0, 0, 0, 0, 0, 0, 0, 0x01};
  const std::uint8_t motion[9] = {0x9E, 0, 0, 0, 0, 0, 0, 0, 0x01};
  ASSERT_EQ(::send(device.Get(), buttons, sizeof buttons, 0), 9);
  ASSERT_EQ(::send(device.Get(), motion, sizeof motion, 0), 9);
  pollfd ready{opened.fd.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  std::uint8_t report[64];
  ASSERT_EQ(::read(opened.fd.Get(), report, sizeof report), 9);
  EXPECT_EQ(report[0], 0x80);
  ASSERT_EQ(::read(opened.fd.Get(), report, sizeof report), 9);
  EXPECT_EQ(report[0], 0x9E);

  // The device going away reads as an unplug.
  nodes[0].listener.Close();
  ::close(device.Get());
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  EXPECT_NE(ready.revents & POLLHUP, 0);
}

// The error of opening path as an unprivileged user: root may open any node whatever its mode,
// so as root the open happens in a child that gives up root first.
int OpenErrorAsUnprivileged(const std::string& path) {
  if (::geteuid() != 0) {
    return OpenHidrawNode(path).error;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(255);
    }
    ::_exit(OpenHidrawNode(path).error);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST_F(DiscoveryTest, ANodeOnlyRootMayOpenGivesEaccesUntilItIsMadeAccessible) {
  const auto rootOnly = tree.Plug(HandMicrophone(), false);
  FakeUsbDevice other = HandMicrophone();
  other.port = "1-2";
  const auto open = tree.Plug(other, true);

  EXPECT_EQ(OpenErrorAsUnprivileged(tree.NodePath(rootOnly[0].name)), EACCES);
  EXPECT_EQ(OpenErrorAsUnprivileged(tree.NodePath(open[0].name)), 0);
  tree.MakeAccessible(rootOnly[0].name);
  EXPECT_EQ(OpenErrorAsUnprivileged(tree.NodePath(rootOnly[0].name)), 0);
}

}  // namespace
