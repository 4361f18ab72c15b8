// The real control driver with its hidraw backend, against byte-level devices on a fake hidraw
// tree in a private folder: the device double of the simulator tool, and where a test needs a
// device that misbehaves, a node the test serves itself.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AdapterProgram.h"
#include "DriverChecks.h"
#include "DriverTestSupport.h"
#include "Eventually.h"
#include "FileContents.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "WindowRecorder.h"
#include "devicesim/FakeHidrawTree.h"
#include "devicesim/HidrawDeviceModel.h"
#include "devicesim/HidrawDevicePlayer.h"
#include "runtime/AnonymousPipe.h"
#include "runtime/FileDescriptor.h"
#include "runtime/Process.h"

namespace {

using devicesim::HidrawDeviceModel;
using devicesim::HidrawDevicePlayer;
using Leds = std::array<std::uint8_t, 3>;

constexpr std::uint16_t kMicrophone = 1;
constexpr std::uint16_t kFootControl = 2;
constexpr std::uint16_t kArrival = 1;
constexpr std::uint16_t kRemoval = 2;
constexpr std::uintptr_t kUsbVendor = 0x0911;
constexpr std::chrono::seconds kGuard{20};

HidrawDeviceModel Microphone(const std::string& port, std::uint32_t code = 3200, std::uint16_t product = 0x0C1C) {
  HidrawDeviceModel model;
  model.port = port;
  model.code = code;
  model.product = product;
  model.bcdDevice = 0x0143;
  model.serial = "MIC-" + port;
  return model;
}

HidrawDeviceModel FootControl(const std::string& port, std::uint16_t product = 0x1844) {
  HidrawDeviceModel model = Microphone(port, 0, product);
  model.bcdDevice = 0x0210;
  model.serial = "FOOT-" + port;
  return model;
}

class HidrawBackendTest : public ::testing::Test {
 protected:
  HidrawBackendTest() { std::filesystem::create_directories(folder / "dev"); }

  // A started player on the tree; it unplugs when the test ends, after the driver closed.
  HidrawDevicePlayer& Player(const HidrawDeviceModel& model) {
    players.push_back(std::make_unique<HidrawDevicePlayer>(root, model));
    EXPECT_TRUE(players.back()->Start());
    return *players.back();
  }

  void Open() { ASSERT_EQ(OpenDriver(driver, window.Window()), MCI_SUCCESS); }

  // The driver opened every node of the device, and the player took each opener: a report it
  // sends from now on reaches the driver, as the kernel's would from the moment of the open.
  static void Heard(HidrawDevicePlayer& player) {
    ASSERT_TRUE(player.WaitForOpeners(player.State().nodes.size(), kGuard));
  }

  // The device that info and status describe, as one text for readable failures.
  std::string Described() {
    const auto [nameResult, name] = ReadInfo(driver, MCI_INFO_NAME);
    const auto [firmwareResult, firmware] = ReadInfo(driver, MCI_INFO_FIRMWARE);
    const auto [serialResult, serial] = ReadInfo(driver, MCI_INFO_SERIAL);
    const auto [vendorResult, vendor] = ReadStatus(driver, MCI_PLXCTRL_STATUS_VENDORID);
    const auto [productResult, product] = ReadStatus(driver, MCI_PLXCTRL_STATUS_PRODUCTID);
    if (nameResult != MCI_SUCCESS || firmwareResult != MCI_SUCCESS || serialResult != MCI_SUCCESS ||
        vendorResult != MCI_SUCCESS || productResult != MCI_SUCCESS) {
      return "results " + std::to_string(nameResult) + " " + std::to_string(firmwareResult) + " " +
             std::to_string(serialResult) + " " + std::to_string(vendorResult) + " " + std::to_string(productResult);
    }
    return "name '" + name + "' firmware " + firmware + " serial " + serial + " vendor " + std::to_string(vendor) +
           " product " + std::to_string(product >> 16) + (product & 0xFFFF ? " (low word set)" : "");
  }

  static std::string Description(const std::string& name, const std::string& firmware, const std::string& serial,
                                 std::uint16_t product) {
    return "name '" + name + "' firmware " + firmware + " serial " + serial + " vendor " + std::to_string(kUsbVendor) +
           " product " + std::to_string(product);
  }

  testsupport::TempFolder folder{"hidraw-backend"};
  std::string root = folder.Path().string();
  testsupport::ScopedEnvironment backend{"ZELCOR_CONTROL_BACKEND", "hidraw"};
  testsupport::ScopedEnvironment hidrawRoot{"ZELCOR_HIDRAW_ROOT", root.c_str()};
  std::vector<std::unique_ptr<HidrawDevicePlayer>> players;
  WindowRecorder window;
  VexaControlDevice driver;
};

TEST_F(HidrawBackendTest, ADevicePresentAtOpenIsDescribedAtOnceAndOnlyALaterOneArrives) {
  HidrawDevicePlayer& present = Player(Microphone("1-1", 3800));
  ASSERT_TRUE(present.Plug());
  Open();
  // Identified by the open itself: no I/O and no waiting in the info calls.
  EXPECT_EQ(Described(), Description("SMP3800", "323", "MIC-1-1", 0x0C1C));
  std::uint32_t connected = 0;
  EXPECT_EQ(QueryConnected(driver, 0x1, &connected), MCI_SUCCESS);
  EXPECT_EQ(connected, 1u);
  EXPECT_EQ(QueryConnected(driver, 0x2), MCIERR_NO_DEVICE_OF_GROUP);

  // The first message is the press: the device that was there posted no arrival.
  Heard(present);
  ASSERT_TRUE(present.Press("Record"));
  ExpectButton(window, 6, kMicrophone);

  HidrawDevicePlayer& later = Player(FootControl("1-2"));
  ASSERT_TRUE(later.Plug());
  ExpectDeviceEvent(window, kArrival, kFootControl);
  Heard(later);
  ASSERT_TRUE(later.Press("Play"));
  ExpectButton(window, 4, kFootControl);
  // The microphone is still the device that info describes.
  EXPECT_EQ(Described(), Description("SMP3800", "323", "MIC-1-1", 0x0C1C));
}

TEST_F(HidrawBackendTest, ASlideSwitchIsReportedAsTheSliderOnceIdentificationNamedTheModel) {
  struct Case {
    std::uint32_t code;
    std::uint16_t product;
  };
  // Both slider layouts, present at open and plugged later, and the newer product id.
  const std::vector<Case> cases{{3810, 0x0C1C}, {3720, 0x0C1D}, {4010, 0x0C1E}};
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    HidrawDevicePlayer& microphone = Player(Microphone("3-" + std::to_string(c.code), c.code, c.product));
    ASSERT_TRUE(microphone.Plug());
    ExpectDeviceEvent(window, kArrival, kMicrophone);
    Heard(microphone);
    // From Stop to Play, then to Rewind: the old position goes, the new one comes, with the
    // slider's own codes for Stop, Play and Record.
    ASSERT_TRUE(microphone.Press("Play"));
    ExpectButton(window, 25, kMicrophone);
    ExpectButton(window, 26, kMicrophone);
    ASSERT_TRUE(microphone.Press("FastRewind"));
    ExpectButton(window, 27, kMicrophone);
    ExpectButton(window, 12, kMicrophone);
    // A button beside the slider is a button.
    ASSERT_TRUE(microphone.Press("Function1"));
    ExpectButton(window, 44, kMicrophone);
    ASSERT_TRUE(microphone.Unplug());
    ExpectDeviceEvent(window, kRemoval, kMicrophone);
  }
}

TEST_F(HidrawBackendTest, DevicesPresentAtOpenAreIdentifiedTogetherAndDescribedInTheOrderFound) {
  struct Case {
    std::uint32_t code;
    std::uint16_t product;
    const char* name;
  };
  // Every identification path, each a different number of answers long.
  const std::vector<Case> cases{
      {5000, 0x0C1E, "SMP5000"}, {3200, 0x0C1C, "3200"},    {6001, 0x0C1E, "SMP6001"}, {3500, 0x0C1D, "3500"},
      {4000, 0x0C1E, "SMP4000"}, {3800, 0x0C1D, "SMP3800"}, {4010, 0x0FA0, "SMP4010"},
  };
  std::vector<HidrawDevicePlayer*> present;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    present.push_back(&Player(Microphone("5-" + std::to_string(i + 1), cases[i].code, cases[i].product)));
    ASSERT_TRUE(present.back()->Plug());
  }
  Open();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].code);
    EXPECT_EQ(Described(), Description(cases[i].name, "323", "MIC-5-" + std::to_string(i + 1), cases[i].product));
    ASSERT_TRUE(present[i]->Unplug());
    ExpectDeviceEvent(window, kRemoval, kMicrophone);
  }
  EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);
}

TEST_F(HidrawBackendTest, UnpluggingIsOneRemovalAndThenNoDeviceAnswers) {
  struct Case {
    const char* what;
    HidrawDeviceModel model;
    std::uint16_t source;
    std::string name;
  };
  HidrawDeviceModel withReportId = Microphone("1-4", 3500, 0x0FA0);
  withReportId.gamepadReportId = 3;
  const std::vector<Case> cases{
      {"hand microphone", Microphone("1-1", 3200), kMicrophone, "3200"},
      {"gamepad-mode microphone, two nodes", Microphone("1-2", 6001, 0x0FA0), kMicrophone, "SMP6001"},
      {"foot control", FootControl("1-3", 0x091A), kFootControl, ""},
      {"gamepad-mode microphone with report ids", withReportId, kMicrophone, "3500"},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HidrawDevicePlayer& player = Player(c.model);
    ASSERT_TRUE(player.Plug());
    ExpectDeviceEvent(window, kArrival, c.source);
    EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, c.name));
    EXPECT_EQ(QueryConnected(driver, 0), MCI_SUCCESS);

    ASSERT_TRUE(player.Unplug());
    ExpectDeviceEvent(window, kRemoval, c.source);
    EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME).first, MCIERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_VENDORID).first, MCIERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(SetDisplay(driver, 7), MCIERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(SimpleCommand(driver, MCI_PLXCTRL_ACTIVATE), MCIERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);
    // The next case's arrival is the next message: a device of two nodes went away once.
  }
}

TEST_F(HidrawBackendTest, ADevicePluggedInAgainAtOnceIsARemovalThenAnArrival) {
  // The same port and, as the kernel numbers them, the same node names: only the HID device's
  // number tells the new plug-in from the old.
  HidrawDevicePlayer& microphone = Player(Microphone("1-1", 6001, 0x0FA0));
  ASSERT_TRUE(microphone.Plug());
  Open();
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::vector<std::string> before = microphone.State().nodes;
    ASSERT_TRUE(microphone.Unplug());
    ASSERT_TRUE(microphone.Plug());
    EXPECT_EQ(microphone.State().nodes, before);
    ExpectDeviceEvent(window, kRemoval, kMicrophone);
    ExpectDeviceEvent(window, kArrival, kMicrophone);
    Heard(microphone);
    ASSERT_TRUE(microphone.Press("Record"));
    ExpectButton(window, 6, kMicrophone);
    EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, std::string("SMP6001")));
  }
}

TEST_F(HidrawBackendTest, AMicrophoneAndAFootControlTogetherKeepTheirSourcesAndInfoDescribesTheMicrophone) {
  HidrawDevicePlayer& foot = Player(FootControl("1-1"));
  ASSERT_TRUE(foot.Plug());
  Open();
  EXPECT_EQ(Described(), Description("", "528", "FOOT-1-1", 0x1844)) << "only a foot control: it is described";

  HidrawDevicePlayer& microphone = Player(Microphone("1-2", 3200));
  ASSERT_TRUE(microphone.Plug());
  ExpectDeviceEvent(window, kArrival, kMicrophone);
  EXPECT_EQ(Described(), Description("3200", "323", "MIC-1-2", 0x0C1C)) << "a microphone comes first";
  for (const std::uint32_t groups : {0u, 1u, 2u, 3u}) {
    EXPECT_EQ(QueryConnected(driver, groups), MCI_SUCCESS) << groups;
  }
  EXPECT_EQ(QueryConnected(driver, 0x4), MCIERR_NO_DEVICE_OF_GROUP);

  Heard(foot);
  Heard(microphone);
  ASSERT_TRUE(foot.Press("FastForward"));
  ExpectButton(window, 14, kFootControl);
  ASSERT_TRUE(microphone.Press("Stop"));
  ExpectButton(window, 2, kMicrophone);
  ASSERT_TRUE(foot.Release("FastForward"));
  ExpectButton(window, 15, kFootControl);
  ASSERT_TRUE(microphone.Release("Stop"));
  ExpectButton(window, 3, kMicrophone);

  // The LEDs are the microphone's; the foot control has none and is left alone.
  ASSERT_EQ(SetDisplay(driver, 7), MCI_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return microphone.Leds() == Leds{0x0C, 0x00, 0x00}; }));
  EXPECT_EQ(foot.State().writes, 0u);

  ASSERT_TRUE(microphone.Unplug());
  ExpectDeviceEvent(window, kRemoval, kMicrophone);
  EXPECT_EQ(Described(), Description("", "528", "FOOT-1-1", 0x1844));
  EXPECT_EQ(QueryConnected(driver, 1), MCIERR_NO_DEVICE_OF_GROUP);
  EXPECT_EQ(SetDisplay(driver, 7), MCI_SUCCESS) << "nothing to show it on, and nothing wrong";
}

TEST_F(HidrawBackendTest, AGamepadModeMicrophoneIsOneDeviceWithButtonsFromOneNodeAndLedsOnTheOther) {
  for (const std::uint8_t reportId : {std::uint8_t{0}, std::uint8_t{7}}) {
    SCOPED_TRACE(reportId == 0 ? "no report ids" : "report ids");
    players.clear();
    VexaControlDevice session;
    ASSERT_EQ(OpenDriver(session, window.Window()), MCI_SUCCESS);
    HidrawDeviceModel model = Microphone("2-1", 3800, 0x0FA0);
    model.gamepadReportId = reportId;
    HidrawDevicePlayer& microphone = Player(model);
    ASSERT_TRUE(microphone.Plug());
    ASSERT_EQ(microphone.State().nodes.size(), 2u);
    ExpectDeviceEvent(window, kArrival, kMicrophone);
    EXPECT_EQ(ReadInfo(session, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, std::string("SMP3800")));

    Heard(microphone);
    // Only the gamepad node carries the buttons (it has no Stop); the source is the microphone's.
    ASSERT_TRUE(microphone.Press("Record"));
    ExpectButton(window, 6, kMicrophone);
    ASSERT_TRUE(microphone.Press("Function2"));
    ExpectButton(window, 46, kMicrophone);
    ASSERT_TRUE(microphone.Release("Record"));
    ExpectButton(window, 7, kMicrophone);
    EXPECT_FALSE(microphone.Press("Stop"));

    const std::size_t writes = microphone.State().writes;
    ASSERT_EQ(SetDisplay(session, 6), MCI_SUCCESS);
    EXPECT_TRUE(Eventually([&] { return microphone.State().writes == writes + 1; }));
    EXPECT_EQ(microphone.Leds(), (Leds{0x03, 0x30, 0x00}));

    ASSERT_TRUE(microphone.Unplug());
    ExpectDeviceEvent(window, kRemoval, kMicrophone);
    MCI_GENERIC_PARMS close{0};
    EXPECT_EQ(session.Close(MCI_CLOSE, 0, &close), MCI_SUCCESS);
  }
}

TEST_F(HidrawBackendTest, TwoIdenticalMicrophonesAreTwoDevices) {
  Open();
  HidrawDevicePlayer& first = Player(Microphone("1-1", 3200));
  HidrawDevicePlayer& second = Player(Microphone("1-2", 3200));
  ASSERT_TRUE(first.Plug());
  ExpectDeviceEvent(window, kArrival, kMicrophone);
  ASSERT_TRUE(second.Plug());
  ExpectDeviceEvent(window, kArrival, kMicrophone);

  Heard(first);
  Heard(second);
  ASSERT_TRUE(second.Press("Play"));
  ExpectButton(window, 4, kMicrophone);
  ASSERT_TRUE(first.Press("Play"));
  ExpectButton(window, 4, kMicrophone);
  ASSERT_TRUE(second.Release("Play"));
  ExpectButton(window, 5, kMicrophone);

  // Both show the state.
  ASSERT_EQ(SetDisplay(driver, 9), MCI_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return first.Leds() == Leds{0x04, 0x00, 0x00} && second.Leds() == first.Leds(); }));

  ASSERT_TRUE(first.Unplug());
  ExpectDeviceEvent(window, kRemoval, kMicrophone);
  EXPECT_EQ(QueryConnected(driver, 1), MCI_SUCCESS);
  EXPECT_EQ(Described(), Description("3200", "323", "MIC-1-2", 0x0C1C));
  ASSERT_TRUE(second.Unplug());
  ExpectDeviceEvent(window, kRemoval, kMicrophone);
  EXPECT_EQ(QueryConnected(driver, 1), MCIERR_NO_DEVICE_OF_GROUP);
}

TEST_F(HidrawBackendTest, TheLedBytesOfEachDisplayStateReachTheMicrophone) {
  HidrawDevicePlayer& microphone = Player(Microphone("1-1"));
  ASSERT_TRUE(microphone.Plug());
  Open();
  struct Case {
    std::uint32_t state;
    Leds bytes;  // report bytes 6, 7, 8
  };
  // Every state the library sends, and states it does not, which show nothing.
  const std::vector<Case> cases{
      {6, {0x03, 0x30, 0x00}},          {0, {0x00, 0x00, 0x00}}, {7, {0x0C, 0x00, 0x00}},  {1, {0x00, 0x00, 0x00}},
      {9, {0x04, 0x00, 0x00}},          {2, {0x00, 0x00, 0x00}}, {10, {0x30, 0x00, 0x00}}, {3, {0x00, 0x00, 0x00}},
      {11, {0x10, 0x00, 0x00}},         {4, {0x00, 0x00, 0x00}}, {8, {0x00, 0x00, 0x00}},  {5, {0x00, 0x00, 0x00}},
      {0xFFFFFFFF, {0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::size_t writes = microphone.State().writes;
    ASSERT_EQ(SetDisplay(driver, c.state), MCI_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return microphone.State().writes == writes + 1; }));
    const auto state = microphone.State();
    EXPECT_EQ(state.leds, c.bytes);
    // The whole write: report id 0, the set-LEDs command, nothing else but the fields.
    const std::vector<std::uint8_t> expected{0x00, 0x02, 0, 0, 0, 0, 0, c.bytes[0], c.bytes[1], c.bytes[2]};
    EXPECT_EQ(state.lastWrite, expected);
  }
}

TEST_F(HidrawBackendTest, ADeviceThatNeverAnswersIdentificationWorksWithoutAName) {
  HidrawDeviceModel silentModel = Microphone("1-1", 3810);
  HidrawDevicePlayer& present = Player(silentModel);
  present.NeverAnswerIdentification(true);
  ASSERT_TRUE(present.Plug());
  Open();
  EXPECT_EQ(Described(), Description("", "323", "MIC-1-1", 0x0C1C));
  Heard(present);
  ASSERT_TRUE(present.Press("Insert"));
  ExpectButton(window, 8, kMicrophone);

  // Plugged later, it arrives when identification has given up; a press meanwhile is not held
  // back for it, and is not lost.
  HidrawDevicePlayer& later = Player(Microphone("1-2", 3200));
  later.NeverAnswerIdentification(true);
  ASSERT_TRUE(later.Plug());
  Heard(later);
  ASSERT_TRUE(later.Press("Record"));
  std::vector<runtime::LPARAM> seen;
  for (int i = 0; i < 2; ++i) {
    const auto received = window.Next();
    ASSERT_TRUE(received);
    seen.push_back(received->message == WM_VEXA_DEVICE_EVENT ? -received->lParam : received->lParam);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<runtime::LPARAM>{-MakeLong(kArrival, kMicrophone), MakeLong(6, kMicrophone)}));
  // The device still takes commands, and the first microphone is still the one described.
  ASSERT_EQ(SetDisplay(driver, 7), MCI_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return later.Leds() == Leds{0x0C, 0x00, 0x00}; }));
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, std::string()));
}

// A device whose nodes the test serves itself, to do what no well-behaved device does: send faster
// than anyone could press, stop reading, or show its interfaces in another order. Its peer
// sockets block.
class RawDevice {
 public:
  RawDevice(const std::string& root, const devicesim::FakeUsbDevice& device) : tree_(root), port_(device.port) {
    nodes_ = tree_.Plug(device);
    peers_.resize(nodes_.size());
  }

  // A hand microphone with its command interface only.
  static devicesim::FakeUsbDevice Microphone(const std::string& port) {
    devicesim::FakeUsbDevice device;
    device.port = port;
    device.vendor = 0x0911;
    device.product = 0x0C1C;
    device.bcdDevice = 0x0101;
    device.serial = "RAW-" + port;
    device.interfaces = {{0, devicesim::CommandReportDescriptor()}};
    return device;
  }

  // Takes the driver's connection to a node, which its open made.
  bool Accept(std::size_t node = 0) {
    pollfd ready{nodes_.at(node).listener.Get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) <= 0) {
      return false;
    }
    peers_[node] = runtime::FileDescriptor(::accept4(nodes_[node].listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    return peers_[node].Valid();
  }

  bool Send(std::size_t node, const std::vector<std::uint8_t>& report) {
    return ::send(peers_.at(node).Get(), report.data(), report.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(report.size());
  }

  // A hand microphone's button report: the 16-bit mask in bytes 7 (low) and 8 (high).
  bool SendButtons(std::uint16_t mask) {
    return Send(0,
                {0x80, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(mask & 0xFF), static_cast<std::uint8_t>(mask >> 8)});
  }

  // The next write the driver made to a node.
  std::optional<std::vector<std::uint8_t>> Receive(std::size_t node) {
    pollfd ready{peers_.at(node).Get(), POLLIN, 0};
    std::vector<std::uint8_t> bytes(64);
    if (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) <= 0) {
      return std::nullopt;
    }
    const ssize_t got = ::recv(peers_[node].Get(), bytes.data(), bytes.size(), 0);
    if (got <= 0) {
      return std::nullopt;
    }
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
  }

  // The connections end (the driver reads 0), then the nodes and folders go.
  void Unplug() {
    peers_.clear();
    tree_.Unplug(port_);
  }

 private:
  devicesim::FakeHidrawTree tree_;
  std::string port_;
  std::vector<devicesim::FakeHidrawTree::Node> nodes_;
  std::vector<runtime::FileDescriptor> peers_;
};

TEST_F(HidrawBackendTest, AGamepadModeMicrophoneWhoseGamepadNodeComesFirstIsStillOneDevice) {
  Open();
  devicesim::FakeUsbDevice device = RawDevice::Microphone("4-1");
  device.product = 0x0FA0;
  // The gamepad interface is found, and numbered, before the command interface.
  device.interfaces = {{1, devicesim::GamepadReportDescriptor(0)}, {0, devicesim::CommandReportDescriptor()}};
  RawDevice microphone(root, device);
  // Nobody answers identification: the device arrives once it has given up, without a name.
  ExpectDeviceEvent(window, kArrival, kMicrophone);
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, std::string()));
  ASSERT_TRUE(microphone.Accept(0));
  ASSERT_TRUE(microphone.Accept(1));

  // Buttons from the gamepad node: the baseline, then Record (bit 5) held.
  ASSERT_TRUE(microphone.Send(0, {0x00, 0x00}));
  ASSERT_TRUE(microphone.Send(0, {0x20, 0x00}));
  ExpectButton(window, 6, kMicrophone);
  // Identification and the LEDs on the command node.
  EXPECT_EQ(microphone.Receive(1), (std::vector<std::uint8_t>{0x00, 0x83, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(SetDisplay(driver, 7), MCI_SUCCESS);
  EXPECT_EQ(microphone.Receive(1), (std::vector<std::uint8_t>{0x00, 0x02, 0, 0, 0, 0, 0, 0x0C, 0x00, 0x00}));

  microphone.Unplug();
  ExpectDeviceEvent(window, kRemoval, kMicrophone);
  // And once: the next message is the next device's arrival.
  HidrawDevicePlayer& next = Player(FootControl("4-2"));
  ASSERT_TRUE(next.Plug());
  ExpectDeviceEvent(window, kArrival, kFootControl);
}

TEST_F(HidrawBackendTest, ABurstOfStateReportsArrivesWholeAndInOrder) {
  RawDevice microphone(root, RawDevice::Microphone("1-1"));
  Open();  // identification gives up: the test does not answer
  ASSERT_TRUE(microphone.Accept());
  // Mask bits and their press codes: F1 (byte 7 bit 1), Record, Stop, Play (byte 8 bits 0-2).
  struct Button {
    std::uint16_t mask;
    std::uint16_t pressed;
  };
  static constexpr std::array<Button, 4> kButtons{{{0x0002, 44}, {0x0100, 6}, {0x0200, 2}, {0x0400, 4}}};
  constexpr int kReports = 1000;
  std::thread sender([&microphone] {
    ASSERT_TRUE(microphone.SendButtons(0));  // the baseline
    for (int i = 0; i < kReports; ++i) {
      // Held, then let go: every report is an edge.
      ASSERT_TRUE(microphone.SendButtons(i % 2 == 0 ? kButtons[(i / 2) % kButtons.size()].mask : 0));
    }
  });
  int matched = 0;
  for (int i = 0; i < kReports; ++i) {
    const auto received = window.Next();
    if (!received) {
      break;
    }
    const Button& button = kButtons[(i / 2) % kButtons.size()];
    const std::uint16_t code = i % 2 == 0 ? button.pressed : static_cast<std::uint16_t>(button.pressed + 1);
    if (received->message != WM_VEXA_BUTTON_EVENT || received->lParam != MakeLong(code, kMicrophone)) {
      ADD_FAILURE() << "report " << i << ": message " << std::hex << received->message << " lParam "
                    << received->lParam;
      break;
    }
    ++matched;
  }
  sender.join();
  EXPECT_EQ(matched, kReports);
}

TEST_F(HidrawBackendTest, ADeviceThatStopsReadingFailsItsCommandsAndClosingDoesNotWaitForIt) {
  RawDevice microphone(root, RawDevice::Microphone("1-1"));  // accepts nothing and reads nothing
  Open();
  // Writes succeed until the node's queue is full; the one that cannot complete fails in time,
  // and the device is silent from then on.
  int taken = 0;
  std::uint32_t result = MCI_SUCCESS;
  while (result == MCI_SUCCESS && taken < 100000) {
    result = SetDisplay(driver, taken % 2 == 0 ? 6 : 7);
    taken += result == MCI_SUCCESS ? 1 : 0;
  }
  EXPECT_EQ(result, MCIERR_DEVICE_NOT_CONNECTED);
  EXPECT_GT(taken, 0);
  EXPECT_EQ(SetDisplay(driver, 0), MCIERR_DEVICE_NOT_CONNECTED);
  // Still plugged in: what was read at plug-in still answers, and buttons would still come.
  EXPECT_EQ(Described(), Description("", "257", "RAW-1-1", 0x0C1C));
  EXPECT_EQ(QueryConnected(driver, 1), MCI_SUCCESS);

  // The writer still waits on the full node; closing ends it.
  MCI_GENERIC_PARMS close{0};
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, &close), MCI_SUCCESS);
  // A new session is a new plug-in to the driver: a new connection, and commands work again.
  Open();
  EXPECT_EQ(SetDisplay(driver, 7), MCI_SUCCESS);
}

TEST_F(HidrawBackendTest, ClosingWhileACommandWaitsEndsBothInTime) {
  RawDevice microphone(root, RawDevice::Microphone("1-1"));
  Open();
  std::atomic<int> done{0};
  std::uint32_t last = MCI_SUCCESS;
  std::thread commands([&] {
    // Until the queue is full and the command that cannot complete gives up, or the close.
    while (last == MCI_SUCCESS) {
      last = SetDisplay(driver, 7);
      ++done;
    }
  });
  ASSERT_TRUE(Eventually([&] { return done > 10; }));
  MCI_GENERIC_PARMS close{0};
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, &close), MCI_SUCCESS);
  commands.join();
  EXPECT_NE(last, MCI_SUCCESS);
}

// Reads the lines a child writes, each within the guard time.
class LineStream {
 public:
  explicit LineStream(runtime::FileDescriptor fd) : fd_(std::move(fd)) {}

  std::optional<std::string> Next() {
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd_.Get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char chunk[512];
      const ssize_t got = ::read(fd_.Get(), chunk, sizeof chunk);
      if (got <= 0) {
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Everything up to the end of the stream.
  std::string Rest() {
    std::string rest = std::move(buffer_);
    char chunk[512];
    pollfd ready{fd_.Get(), POLLIN, 0};
    while (::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) > 0) {
      const ssize_t got = ::read(fd_.Get(), chunk, sizeof chunk);
      if (got <= 0) {
        break;
      }
      rest.append(chunk, static_cast<std::size_t>(got));
    }
    return rest;
  }

 private:
  runtime::FileDescriptor fd_;
  std::string buffer_;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

TEST_F(HidrawBackendTest, ANodeOnlyRootMayOpenIsExplainedOnceAndTakenWhenItBecomesAccessible) {
  // Root opens any node whatever its mode, so the driver runs in a program of its own as a user
  // who cannot, and tells what it sees on its standard output.
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
  HidrawDevicePlayer& microphone = Player(Microphone("1-1", 3200));
  ASSERT_TRUE(microphone.Plug(false));
  const std::string node = root + "/dev/" + microphone.State().nodes.at(0);

  runtime::AnonymousPipe output;
  runtime::AnonymousPipe errors;
  ASSERT_TRUE(output.Create() && errors.Create());
  runtime::Process::Options options;
  options.output = runtime::Redirect::Descriptor(output.WriteEnd());
  options.error = runtime::Redirect::Descriptor(errors.WriteEnd());
  if (::geteuid() == 0) {
    options.user = runtime::Process::Credentials{65534, 65534, {}};
  }
  // A copy in the test's folder: the build tree may sit in a folder only its owner can enter.
  const std::filesystem::path program =
      testsupport::CopyBuiltProgramTo(ZK_UNPRIVILEGED_DRIVER, folder.Path() / "driver");
  runtime::Process child;
  ASSERT_TRUE(child.Start({program.string(), "2"}, options));
  output.TakeWriteEnd().Close();
  errors.TakeWriteEnd().Close();
  LineStream lines(output.TakeReadEnd());
  LineStream errorLines(errors.TakeReadEnd());

  EXPECT_EQ(lines.Next(), "open 0 connected 622");
  // An attribute change that still refuses the node: tried again, not told again. The foot
  // control's node appears after it, so its arrival shows that the change was handled.
  struct stat status {};
  ASSERT_EQ(::stat(node.c_str(), &status), 0);
  ASSERT_EQ(::chmod(node.c_str(), status.st_mode & 07777), 0);
  ASSERT_TRUE(Player(FootControl("1-2")).Plug());
  EXPECT_EQ(lines.Next(), "message 1795 " + std::to_string(MakeLong(kArrival, kFootControl)));
  microphone.MakeAccessible();
  EXPECT_EQ(lines.Next(), "message 1795 " + std::to_string(MakeLong(kArrival, kMicrophone)));
  EXPECT_EQ(lines.Next(), "name 0 3200");
  EXPECT_EQ(child.Wait(kGuard), runtime::Process::WaitResult::Ended);
  EXPECT_EQ(child.Status().ShellCode(), 0);

  const std::string told = errorLines.Rest();
  EXPECT_EQ(Occurrences(told, "70-zelcor-dictation.rules /etc/udev/rules.d/"), 1u) << told;
  EXPECT_NE(told.find(node + " (wired hand microphone, 0911:0c1c) is connected but may not be opened"),
            std::string::npos)
      << told;
  EXPECT_NE(told.find("sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw"),
            std::string::npos)
      << told;
}

}  // namespace
