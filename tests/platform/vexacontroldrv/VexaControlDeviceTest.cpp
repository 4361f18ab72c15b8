// The real control driver against the real device simulator, each test with a simulator of its
// own in a private folder.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "DriverChecks.h"
#include "DriverTestSupport.h"
#include "SimulatorProcess.h"
#include "WindowRecorder.h"
#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/UnixSocket.h"
#include "devicesim_protocol/WireCodec.h"

using devicesim::DeviceDescription;

namespace {

constexpr std::uint32_t kDeviceEvent = WM_VEXA_DEVICE_EVENT;
constexpr std::uint32_t kUnknownCommand = 0x999;

// Firmware and serial default to the simulator's own.
DeviceDescription Device(std::string model, std::uint32_t vendor, std::uint32_t product, std::uint16_t source,
                         std::uint32_t firmware = DeviceDescription{}.firmware,
                         std::string serial = DeviceDescription{}.serial) {
  DeviceDescription device;
  device.model = std::move(model);
  device.vendor = vendor;
  device.product = product;
  device.source = source;
  device.firmware = firmware;
  device.serial = std::move(serial);
  return device;
}

// Info and status describe device: name (read into a buffer of nameBuffer bytes), firmware,
// serial, vendor and product.
void ExpectDescribed(VexaControlDevice& driver, const DeviceDescription& device, std::uint32_t nameBuffer = 260) {
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME, nameBuffer), std::make_pair(MCI_SUCCESS, device.model));
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_FIRMWARE), std::make_pair(MCI_SUCCESS, std::to_string(device.firmware)));
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_SERIAL), std::make_pair(MCI_SUCCESS, device.serial));
  EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_VENDORID),
            std::make_pair(MCI_SUCCESS, std::uintptr_t{device.vendor}));
  EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_PRODUCTID),
            std::make_pair(MCI_SUCCESS, std::uintptr_t{device.product} << 16));
}

class DriverTest : public ::testing::Test {
 protected:
  // Starts a simulator with the device and opens the driver on the recorder's window.
  void StartAndOpen(const std::vector<std::string>& arguments = {}) {
    ASSERT_TRUE(simulator.Start(arguments));
    ASSERT_EQ(OpenDriver(driver, window.Window()), MCI_SUCCESS);
  }

  // Plugs device in place of the one plugged and waits for the driver's arrival message: info and
  // status describe the device the driver was last told of.
  void Replug(const DeviceDescription& device) {
    ASSERT_TRUE(simulator.Client().Plug(device)) << simulator.Client().LastError();
    for (;;) {
      const auto received = window.Next();
      ASSERT_TRUE(received) << "no arrival of " << device.model;
      if (received->message == kDeviceEvent && received->lParam == MakeLong(1, device.source)) {
        return;
      }
    }
  }

  SimulatorProcess simulator;
  WindowRecorder window;
  VexaControlDevice driver;
};

TEST_F(DriverTest, WithoutSimulatorOpenSucceedsAndEveryCommandSaysNoDevice) {
  MCI_OPEN_PARMS block{reinterpret_cast<std::uintptr_t>(window.Window()), 0, "DictCtrl", nullptr, "alias"};
  ASSERT_EQ(driver.Open(&block), MCI_SUCCESS);
  EXPECT_NE(block.wDeviceID, 0u);

  for (const std::uint32_t groups : {0u, 3u, 0x400000u, 0x8000000u}) {
    std::uint32_t connected = 1;
    EXPECT_EQ(QueryConnected(driver, groups, &connected), MCIERR_NO_DEVICE_OF_GROUP) << "group " << groups;
    EXPECT_EQ(connected, 0u);
  }
  std::uint32_t activated = 0;
  const std::array<std::pair<const char*, std::uint32_t>, 11> commands{{
      {"name", ReadInfo(driver, MCI_INFO_NAME).first},
      {"serial", ReadInfo(driver, MCI_INFO_SERIAL).first},
      {"vendor", ReadStatus(driver, MCI_PLXCTRL_STATUS_VENDORID).first},
      {"configuration", ReadStatus(driver, MCI_PLXCTRL_STATUS_CONFIGURATION).first},
      {"activate", SimpleCommand(driver, MCI_PLXCTRL_ACTIVATE)},
      {"deactivate", SimpleCommand(driver, MCI_PLXCTRL_DEACTIVATE)},
      {"activate previous", SimpleCommand(driver, MCI_PLXCTRL_ACTIVATEPREVIOUS)},
      {"activate preferred", driver.SendCommand(MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_WAIT, &activated)},
      {"set preferred", SetPreferred(driver, 1)},
      {"display", SetDisplay(driver, 7)},
      {"configuration word", SetExtended(driver, MCI_PLXCTRL_SETEX_CONFIGURATION, 0x20)},
  }};
  for (const auto& [name, result] : commands) {
    EXPECT_EQ(result, MCIERR_DEVICE_NOT_CONNECTED) << name;
  }

  MCI_GENERIC_PARMS close{0};
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, &close), MCI_SUCCESS);
  EXPECT_EQ(driver.Close(MCI_CLOSE, 0, &close), MCIERR_INVALID_DEVICE_ID);
}

TEST_F(DriverTest, OpenRefusesWhatIsNotAControlDeviceAndASecondOpen) {
  EXPECT_EQ(driver.Open(nullptr), MCIERR_NULL_PARAMETER_BLOCK);
  for (const char* type : {static_cast<const char*>(nullptr), "", "dictctrl", "DictCtrl2", "waveaudio"}) {
    EXPECT_EQ(OpenDriver(driver, window.Window(), type), MCIERR_INVALID_DEVICE_NAME) << (type ? type : "(null)");
  }
  MCI_OPEN_PARMS first{0, 0, "DictCtrl", nullptr, nullptr};
  ASSERT_EQ(driver.Open(&first), MCI_SUCCESS);
  EXPECT_EQ(OpenDriver(driver, window.Window()), MCIERR_DEVICE_OPEN);
  VexaControlDevice other;
  MCI_OPEN_PARMS second{0, 0, "DictCtrl", nullptr, nullptr};
  ASSERT_EQ(other.Open(&second), MCI_SUCCESS);
  EXPECT_NE(second.wDeviceID, first.wDeviceID);
  EXPECT_EQ(driver.Close(0x805, 0, nullptr), MCIERR_UNSUPPORTED_FUNCTION);
}

TEST_F(DriverTest, CommandsTheDriverRefusesItselfEvenWithADevice) {
  StartAndOpen();
  std::string empty;
  MCI_INFO_PARMS noRoom{0, empty.data(), 0};
  MCI_INFO_PARMS nullText{0, nullptr, 100};
  MCI_STATUS_PARMS unknownItem{0, 0, 0x10009, 0};
  MCI_STATUS_PARMS vendor{0, 0, MCI_PLXCTRL_STATUS_VENDORID, 0};
  MCI_PLXCTRL_SETEX_PARMS setex{0, 0};
  struct Case {
    const char* what;
    std::uint32_t command;
    std::uint32_t flags;
    void* block;
    std::uint32_t expected;
  };
  const std::vector<Case> cases{
      {"unknown command", kUnknownCommand, 0, &setex, MCIERR_UNSUPPORTED_FUNCTION},
      {"unknown info flags", MCI_INFO, 20, &noRoom, MCIERR_UNSUPPORTED_FUNCTION},
      {"status without item flag", MCI_STATUS, 0, &vendor, MCIERR_UNSUPPORTED_FUNCTION},
      {"unknown status item", MCI_STATUS, MCI_STATUS_ITEM, &unknownItem, MCIERR_UNSUPPORTED_FUNCTION},
      {"set-ex naming nothing", MCI_PLXCTRL_SETEX_CMD, 0x1, &setex, MCIERR_UNSUPPORTED_FUNCTION},
      {"direct record on and off", MCI_PLXCTRL_SETEX_CMD,
       MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_ON | MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF, &setex,
       MCIERR_UNSUPPORTED_FUNCTION},
      {"info without room", MCI_INFO, MCI_INFO_NAME, &noRoom, MCIERR_PARAM_OVERFLOW},
      {"info into null", MCI_INFO, MCI_INFO_SERIAL, &nullText, MCIERR_PARAM_OVERFLOW},
      {"info null block", MCI_INFO, MCI_INFO_NAME, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"status null block", MCI_STATUS, MCI_STATUS_ITEM, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"display null block", MCI_PLXCTRL_SETDISPLAY, MCI_PLXCTRL_DISPLAY_FLAGS, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"connected null block", MCI_PLXCTRL_ISCONNECTED, 0, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"set-ex null block", MCI_PLXCTRL_SETEX_CMD, MCI_PLXCTRL_SETEX_CONFIGURATION, nullptr,
       MCIERR_NULL_PARAMETER_BLOCK},
      {"activate preferred null block", MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_WAIT, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
      {"set preferred null block", MCI_PLXCTRL_SETPREFERRED, MCI_WAIT, nullptr, MCIERR_NULL_PARAMETER_BLOCK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver.SendCommand(c.command, c.flags, c.block), c.expected) << c.what;
  }
  // The same blocks, well formed, work: the refusals above were the driver's, not the device's.
  EXPECT_EQ(driver.SendCommand(MCI_STATUS, MCI_STATUS_ITEM, &vendor), MCI_SUCCESS);
  EXPECT_EQ(vendor.dwReturn, devicesim::kVendorMaker);
}

TEST_F(DriverTest, InfoAndStatusDescribeTheSimulatedDevice) {
  StartAndOpen({"--configuration", "0x21"});
  const std::vector<DeviceDescription> devices{
      Device("TalkWandIII-NS", devicesim::kVendorMaker, 8214, 1, 323, "TW3-000042"),
      Device("SMP3700", devicesim::kVendorPhilips, 3200, 1, 0x512, "SM 37 00"),
      Device("Digta SonicMic 3", devicesim::kVendorGrundig, 42, 1, 7, ""),
      Device("RS31", devicesim::kVendorOlympus, 0xFFFF, 2, 4294967295u),
  };
  for (const DeviceDescription& device : devices) {
    SCOPED_TRACE(device.model);
    Replug(device);
    ExpectDescribed(driver, device, 48);
    EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_CONFIGURATION), std::make_pair(MCI_SUCCESS, std::uintptr_t{0x21}));
  }
}

TEST_F(DriverTest, InfoStatusAndTheConnectionQueryAnswerFromThePlugInWhileTheSimulatorIsStopped) {
  StartAndOpen({"--configuration", "0x4"});
  const std::vector<DeviceDescription> devices{
      Device("SMP3700", devicesim::kVendorPhilips, 3700, 1, 0x143, "SM-1"),
      Device("TW4_0100", devicesim::kVendorMaker, 100, 2, 9, "TW4-2"),
  };
  std::uint32_t configuration = 0x4;  // what a plug-in starts with
  for (const DeviceDescription& device : devices) {
    SCOPED_TRACE(device.model);
    Replug(device);
    ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_CONFIGURATION, configuration + 1), MCI_SUCCESS);
    ASSERT_TRUE(simulator.Pause());
    // Each of these would wait for an answer that never comes, if it asked.
    ExpectDescribed(driver, device);
    EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_CONFIGURATION),
              std::make_pair(MCI_SUCCESS, std::uintptr_t{configuration + 1}));
    EXPECT_EQ(QueryConnected(driver, device.source), MCI_SUCCESS);
    EXPECT_EQ(QueryConnected(driver, device.source == 1 ? 2 : 1), MCIERR_NO_DEVICE_OF_GROUP);
    EXPECT_EQ(QueryConnected(driver, 0x8000000), device.product == 100 ? MCI_SUCCESS : MCIERR_NO_DEVICE_OF_GROUP);
    ASSERT_TRUE(simulator.Resume());
    // Still connected: the stop went unnoticed.
    EXPECT_EQ(SetDisplay(driver, 7), MCI_SUCCESS);
  }

  // A configuration word another session sets reaches this one too.
  VexaControlDevice other;
  ASSERT_EQ(OpenDriver(other, nullptr), MCI_SUCCESS);
  ASSERT_EQ(SetExtended(other, MCI_PLXCTRL_SETEX_CONFIGURATION, 0x21), MCI_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return ReadStatus(driver, MCI_PLXCTRL_STATUS_CONFIGURATION).second == 0x21; }));

  // Unplugged: nothing is left of the device.
  ASSERT_TRUE(simulator.Client().Unplug());
  ExpectNext(window, kDeviceEvent, MakeLong(2, devices.back().source));
  ASSERT_TRUE(simulator.Pause());
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME).first, MCIERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_VENDORID).first, MCIERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);
  ASSERT_TRUE(simulator.Resume());
}

TEST_F(DriverTest, TextsAreCutToTheCallersBufferAndNeverOverflowIt) {
  StartAndOpen();
  DeviceDescription device;
  device.serial =
      "A\xC3\x9C"
      "BCDEF";  // "AÜBCDEF": the Ü takes two bytes
  Replug(device);
  const std::vector<std::pair<std::uint32_t, std::string>> cases{
      {1, ""},
      {2, "A"},
      {3, "A"},
      {4, "A\xC3\x9C"},
      {5,
       "A\xC3\x9C"
       "B"},
      {8,
       "A\xC3\x9C"
       "BCDE"},
      {9, device.serial},
      {260, device.serial},
  };
  ASSERT_NO_FATAL_FAILURE(ExpectInfoCutToBuffers(driver, MCI_INFO_SERIAL, cases));
}

TEST_F(DriverTest, ButtonEventsArriveOnTheWindowsThreadWithCodeAndSource) {
  StartAndOpen();
  struct Case {
    const char* button;  // null: send code as it is
    bool press;
    std::uint16_t code;
    std::optional<std::uint16_t> source;
    std::uint16_t expectedSource;
  };
  const std::vector<Case> cases{
      {"Record", true, 6, std::nullopt, 1},
      {"Record", false, 7, std::nullopt, 1},
      {"PSToggle", true, 20, 2, 2},
      {"Smart2", false, 55, 3, 3},
      {nullptr, true, 28, std::nullopt, 1},
      {nullptr, true, 16, 9, 9},
      {"Function4", true, 50, 0xFFFF, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const bool sent = c.button == nullptr ? simulator.Client().SendButton(c.code, c.source)
                      : c.press           ? simulator.Client().Press(c.button, c.source)
                                          : simulator.Client().Release(c.button, c.source);
    ASSERT_TRUE(sent) << simulator.Client().LastError();
    ExpectNext(window, WM_VEXA_BUTTON_EVENT, MakeLong(c.code, c.expectedSource));
  }
}

TEST_F(DriverTest, PlugUnplugAudioAndReactivationArriveInOrder) {
  StartAndOpen();
  auto& client = simulator.Client();
  ASSERT_TRUE(client.Unplug());
  ASSERT_TRUE(client.Plug(Device("2330", devicesim::kVendorPhilips, 2330, 2)));
  ASSERT_TRUE(client.Plug(Device("TalkWandIII-NS", devicesim::kVendorMaker, 8214, 3)));  // replaces the foot control
  ASSERT_TRUE(client.ChangeDefaultAudioDevice(0));
  ASSERT_TRUE(client.ChangeDefaultAudioDevice(1));
  ASSERT_TRUE(client.Reactivate());
  ExpectNext(window, kDeviceEvent, MakeLong(2, 1));
  ExpectNext(window, kDeviceEvent, MakeLong(1, 2));
  ExpectNext(window, kDeviceEvent, MakeLong(2, 2));
  ExpectNext(window, kDeviceEvent, MakeLong(1, 3));
  ExpectNext(window, kDeviceEvent, MakeLong(3, 4));
  ExpectNext(window, kDeviceEvent, MakeLong(3, 5));
  ExpectNext(window, WM_VEXA_REACTIVATE, 0);

  ASSERT_TRUE(client.Unplug());
  ExpectNext(window, kDeviceEvent, MakeLong(2, 3));
  EXPECT_FALSE(client.Unplug());
  EXPECT_FALSE(client.Press("Record"));
  EXPECT_EQ(client.LastError(), "no device is plugged in");
}

TEST_F(DriverTest, ASimulatorThatDiesIsARemovalAndItsSuccessorAnArrival) {
  StartAndOpen({"--source", "foot"});
  ASSERT_EQ(QueryConnected(driver, 0), MCI_SUCCESS);

  simulator.Kill();
  ExpectNext(window, kDeviceEvent, MakeLong(2, 2));
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME).first, MCIERR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);

  // The dead simulator's socket file is still there; the new one replaces it.
  ASSERT_TRUE(simulator.Start({"--model", "SMP3810", "--product", "3500", "--source", "mobile"}));
  ExpectNext(window, kDeviceEvent, MakeLong(1, 3));
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, std::string("SMP3810")));

  // Ended in order, with nothing plugged: no removal; back again unplugged: no arrival either,
  // so the next event is the plug.
  ASSERT_TRUE(simulator.Client().Unplug());
  ExpectNext(window, kDeviceEvent, MakeLong(2, 3));
  ASSERT_EQ(simulator.Terminate(), 0);
  ASSERT_TRUE(simulator.Start({"--unplugged"}));
  ASSERT_TRUE(Eventually([&] {
    const auto state = simulator.Client().Status();
    return state && state->drivers.size() == 1;
  })) << "the driver did not reconnect";
  ASSERT_TRUE(simulator.Client().Plug(Device("TalkWandII-SC", devicesim::kVendorMaker, 4097, 2)));
  ExpectNext(window, kDeviceEvent, MakeLong(1, 2));
}

TEST_F(DriverTest, ASimulatorStartedAfterOpenIsFoundWithoutAskingAgain) {
  ASSERT_EQ(OpenDriver(driver, window.Window()), MCI_SUCCESS);
  EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);
  ASSERT_TRUE(simulator.Start({"--source", "2"}));
  ExpectNext(window, kDeviceEvent, MakeLong(1, 2));
  std::uint32_t connected = 0;
  EXPECT_EQ(QueryConnected(driver, 0, &connected), MCI_SUCCESS);
  EXPECT_EQ(connected, 1u);
}

TEST_F(DriverTest, StateChangesAreCarriedOutAndShownByTheSimulator) {
  StartAndOpen();
  auto& client = simulator.Client();
  const auto state = [&client] {
    auto current = client.Status();
    EXPECT_TRUE(current) << client.LastError();
    return current.value_or(devicesim::SimulatorState{});
  };
  const auto session = [&state] {
    const auto current = state();
    return current.drivers.size() == 1 ? current.drivers[0] : devicesim::DriverSession{};
  };

  ASSERT_EQ(SetDisplay(driver, 7), MCI_SUCCESS);
  EXPECT_EQ(state().displayState, 7u);
  ASSERT_EQ(SetDisplay(driver, 11), MCI_SUCCESS);
  EXPECT_EQ(state().displayState, 11u);

  std::uint32_t activated = 7;
  ASSERT_EQ(driver.SendCommand(MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_WAIT, &activated), MCI_SUCCESS);
  EXPECT_EQ(activated, 0u) << "nothing is preferred yet";
  EXPECT_FALSE(session().active);
  ASSERT_EQ(SimpleCommand(driver, MCI_PLXCTRL_ACTIVATE), MCI_SUCCESS);
  EXPECT_TRUE(session().active);
  ASSERT_EQ(SimpleCommand(driver, MCI_PLXCTRL_DEACTIVATE), MCI_SUCCESS);
  EXPECT_FALSE(session().active);
  ASSERT_EQ(SimpleCommand(driver, MCI_PLXCTRL_ACTIVATEPREVIOUS), MCI_SUCCESS);
  EXPECT_TRUE(session().active);
  ASSERT_EQ(SimpleCommand(driver, MCI_PLXCTRL_DEACTIVATE), MCI_SUCCESS);
  ASSERT_EQ(SetPreferred(driver, 1), MCI_SUCCESS);
  EXPECT_TRUE(session().preferred);
  ASSERT_EQ(driver.SendCommand(MCI_PLXCTRL_ACTIVATEPREFERRED, MCI_WAIT, &activated), MCI_SUCCESS);
  EXPECT_NE(activated, 0u);
  EXPECT_TRUE(session().active);
  ASSERT_EQ(SetPreferred(driver, 0), MCI_SUCCESS);
  EXPECT_FALSE(session().preferred);

  ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_CONFIGURATION, 0x20), MCI_SUCCESS);
  EXPECT_EQ(state().configuration, 0x20u);
  EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_CONFIGURATION).second, 0x20u);

  ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_REMAP, 214), MCI_SUCCESS);
  ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_REMAP, 209), MCI_SUCCESS);
  EXPECT_EQ(state().remapped, (std::map<std::string, bool>{{"Smart1", false}, {"Trigger", true}}));
  EXPECT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_REMAP, 215), MCIERR_UNSUPPORTED_FUNCTION);

  ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_ON, 0), MCI_SUCCESS);
  EXPECT_TRUE(state().directRecord);
  ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_OFF, 0), MCI_SUCCESS);
  EXPECT_FALSE(state().directRecord);

  // One line per change on the simulator's output, for the person watching it.
  const std::string output = simulator.Output();
  for (const char* line :
       {"LED 7 (record)\n", "LED 11 (command blink)\n", "driver 1 active\n", "driver 1 inactive\n",
        "driver 1 preferred\n", "driver 1 not preferred\n", "configuration 0x20, barcode events on\n",
        "remap Trigger on\n", "remap Smart1 off\n", "direct record on\n", "direct record off\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << "missing: " << line << "in:\n" << output;
  }
}

TEST_F(DriverTest, ConnectionQueryAndDirectRecordFollowTheDeviceGroups) {
  StartAndOpen();
  struct Case {
    DeviceDescription device;
    std::vector<std::uint32_t> inGroups;
    std::vector<std::uint32_t> notInGroups;
    std::uint32_t directRecord;
  };
  const std::vector<Case> cases{
      {Device("TalkWandIII-NS", devicesim::kVendorMaker, 8214, 1),
       {0, 3, 1, 0x400000, 0x400001},
       {2, 4, 0x8000000},
       MCI_SUCCESS},
      {Device("TalkWandII-NS", devicesim::kVendorMaker, 4097, 1), {0x400000}, {0x8000000}, MCI_SUCCESS},
      {Device("TW4_0100", devicesim::kVendorMaker, 100, 1), {0, 3, 0x8000000}, {0x400000, 2}, MCI_SUCCESS},
      {Device("SMP3700", devicesim::kVendorPhilips, 3200, 1),
       {0, 3, 1},
       {2, 0x400000, 0x8000000},
       MCIERR_UNSUPPORTED_FUNCTION},
      {Device("6212", devicesim::kVendorPhilips, 6212, 2), {0, 3, 2}, {1, 4, 0x400000}, MCIERR_UNSUPPORTED_FUNCTION},
      {Device("TalkWand Mobile", devicesim::kVendorMaker, 7, 3), {0, 4}, {3, 0x400000}, MCIERR_UNSUPPORTED_FUNCTION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device.model);
    Replug(c.device);
    for (const std::uint32_t group : c.inGroups) {
      std::uint32_t connected = 0;
      EXPECT_EQ(QueryConnected(driver, group, &connected), MCI_SUCCESS) << "group 0x" << std::hex << group;
      EXPECT_EQ(connected, 1u);
    }
    for (const std::uint32_t group : c.notInGroups) {
      EXPECT_EQ(QueryConnected(driver, group), MCIERR_NO_DEVICE_OF_GROUP) << "group 0x" << std::hex << group;
    }
    EXPECT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_DIRECTRECORD | MCI_PLXCTRL_SETEX_DIRECTRECORD_ON, 0),
              c.directRecord);
  }
  ASSERT_TRUE(simulator.Client().Unplug());
  ExpectNext(window, kDeviceEvent, MakeLong(2, cases.back().device.source));
  EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);
  EXPECT_EQ(SetDisplay(driver, 1), MCIERR_DEVICE_NOT_CONNECTED);
}

TEST_F(DriverTest, AnArmedFailureReplacesTheNextDeviceCommandOnly) {
  StartAndOpen();
  auto& client = simulator.Client();
  for (const std::uint32_t failure :
       {MCIERR_UNSUPPORTED_FUNCTION, MCIERR_DEVICE_NOT_CONNECTED, MCIERR_NO_DEVICE_OF_GROUP, 5u, 0x12345u, 0u}) {
    SCOPED_TRACE(failure);
    ASSERT_TRUE(client.FailNextDriverCommand(failure));
    EXPECT_EQ(client.Status().value_or(devicesim::SimulatorState{}).armedFailure, failure);
    // Neither the connection query, nor info and status (answered from what the plug-in told),
    // nor a command the driver refuses itself takes it.
    EXPECT_EQ(QueryConnected(driver, 0), MCI_SUCCESS);
    EXPECT_EQ(ReadInfo(driver, MCI_INFO_SERIAL), std::make_pair(MCI_SUCCESS, std::string("ZKSIM-0001")));
    EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_PRODUCTID).first, MCI_SUCCESS);
    EXPECT_EQ(driver.SendCommand(kUnknownCommand, 0, nullptr), MCIERR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(ReadInfo(driver, MCI_INFO_SERIAL, 0).first, MCIERR_PARAM_OVERFLOW);
    EXPECT_EQ(client.Status().value_or(devicesim::SimulatorState{}).armedFailure, failure);
    // The next device command does, and does not do its work.
    EXPECT_EQ(SetDisplay(driver, 9), failure);
    const auto after = client.Status();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->displayState, 0u);
    EXPECT_FALSE(after->armedFailure.has_value());
    EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, std::string("TalkWandIII-NS")));
  }
  // The barcode changes with every scan, so it is still asked for, and takes the failure.
  ASSERT_TRUE(client.FailNextDriverCommand(5));
  MCI_INFO_PARMS barcode{0, nullptr, 0};
  EXPECT_EQ(driver.SendCommand(MCI_INFO, MCI_INFO_BARCODE, &barcode), 5u);
}

TEST_F(DriverTest, BarcodesAreAnnouncedOnlyWhileTheConfigurationAsksForThem) {
  StartAndOpen();
  auto& client = simulator.Client();
  ASSERT_TRUE(client.ScanBarcode("ignored"));
  ASSERT_TRUE(client.Press("Stop"));
  ExpectNext(window, WM_VEXA_BUTTON_EVENT, MakeLong(2, 1));  // and no barcode message before it

  ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_CONFIGURATION, 0x21), MCI_SUCCESS);
  ASSERT_TRUE(client.ScanBarcode("4006381333931"));
  ExpectNext(window, WM_VEXA_BARCODE_READY, 0);
  MCI_INFO_PARMS block{0, nullptr, 0};
  ASSERT_EQ(driver.SendCommand(MCI_INFO, MCI_INFO_BARCODE, &block), MCI_SUCCESS);
  ASSERT_NE(block.lpstrReturn, nullptr);
  EXPECT_EQ(std::string(block.lpstrReturn), "4006381333931");
  EXPECT_EQ(block.dwRetSize, 13u);

  ASSERT_EQ(SetExtended(driver, MCI_PLXCTRL_SETEX_CONFIGURATION, 0x01), MCI_SUCCESS);
  ASSERT_TRUE(client.ScanBarcode("again ignored"));
  ASSERT_TRUE(client.Release("Stop"));
  ExpectNext(window, WM_VEXA_BUTTON_EVENT, MakeLong(3, 1));
}

TEST_F(DriverTest, EveryConnectedDriverGetsEveryEventAndKeepsItsOwnSession) {
  StartAndOpen();
  WindowRecorder otherWindow;
  auto other = std::make_unique<VexaControlDevice>();
  ASSERT_EQ(OpenDriver(*other, otherWindow.Window()), MCI_SUCCESS);
  ASSERT_EQ(SimpleCommand(*other, MCI_PLXCTRL_ACTIVATE), MCI_SUCCESS);

  ASSERT_TRUE(simulator.Client().Press("Play"));
  ExpectNext(window, WM_VEXA_BUTTON_EVENT, MakeLong(4, 1));
  ExpectNext(otherWindow, WM_VEXA_BUTTON_EVENT, MakeLong(4, 1));
  auto state = simulator.Client().Status();
  ASSERT_TRUE(state);
  ASSERT_EQ(state->drivers.size(), 2u);
  EXPECT_FALSE(state->drivers[0].active);
  EXPECT_TRUE(state->drivers[1].active);
  EXPECT_EQ(state->drivers[1].pid, static_cast<std::int64_t>(::getpid()));

  other.reset();  // destroyed without Close: the session ends all the same
  EXPECT_TRUE(Eventually([&] {
    const auto current = simulator.Client().Status();
    return current && current->drivers.size() == 1;
  }));
  ASSERT_TRUE(simulator.Client().Release("Play"));
  ExpectNext(window, WM_VEXA_BUTTON_EVENT, MakeLong(5, 1));
}

// A stand-in simulator inside the test that says whatever the test wants, to show that the
// driver survives a peer sending garbage, and what it sends itself.
class FakeSimulator {
 public:
  explicit FakeSimulator(const std::string& path) {
    std::string error;
    listener_ = devicesim::ListenAtSocket(path, error);
    EXPECT_TRUE(listener_.Valid()) << error;
  }

  // Accepts the driver and reads its hello.
  bool Accept() {
    pollfd ready{listener_.Get(), POLLIN, 0};
    if (::poll(&ready, 1, kGuardMs) <= 0) {
      return false;
    }
    peer_ = runtime::FileDescriptor(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto hello = ReadMessage();
    return hello && devicesim::TextMember(*hello, "hello") == "driver";
  }
  void Say(const std::string& bytes) { ASSERT_TRUE(devicesim::SendAll(peer_.Get(), bytes, std::chrono::seconds(5))); }
  std::optional<Json::Value> ReadMessage() {
    while (lines_.empty()) {
      pollfd ready{peer_.Get(), POLLIN, 0};
      char buffer[4096];
      if (::poll(&ready, 1, kGuardMs) <= 0) {
        return std::nullopt;
      }
      const ssize_t got = ::recv(peer_.Get(), buffer, sizeof buffer, 0);
      if (got <= 0) {
        return std::nullopt;
      }
      reader_.Feed(buffer, static_cast<std::size_t>(got), lines_);
    }
    const std::string line = lines_.front();
    lines_.erase(lines_.begin());
    return codec_.Parse(line);
  }
  // True when the driver closed or shut down its end without sending anything more.
  bool SeesEndWithoutMoreBytes() {
    pollfd ready{peer_.Get(), POLLIN, 0};
    char byte = 0;
    return lines_.empty() && ::poll(&ready, 1, kGuardMs) > 0 && ::recv(peer_.Get(), &byte, 1, 0) == 0;
  }
  void Hangup() { peer_.Close(); }
  // True when a driver is waiting to be accepted.
  bool ConnectionWaits() const {
    pollfd ready{listener_.Get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) > 0;
  }

  static constexpr int kGuardMs = 20000;

 private:
  runtime::FileDescriptor listener_;
  runtime::FileDescriptor peer_;
  devicesim::LineReader reader_;
  devicesim::WireCodec codec_;
  std::vector<std::string> lines_;
};

TEST_F(DriverTest, GarbageFromThePeerIsDroppedLineByLine) {
  FakeSimulator fake(simulator.SocketPath());
  const std::string tooLong(devicesim::kMaxLineBytes + 10, 'a');
  std::thread peer([&] {
    ASSERT_TRUE(fake.Accept());
    // Before the welcome (skipped while the driver waits for it) ...
    fake.Say("{\n[1,2]\n{\"welcome\":\"yes\"}\n" + tooLong + "\n" + std::string(40, '[') + "\n\x01\xff\n");
    fake.Say("{\"welcome\":1,\"plugged\":true,\"source\":2}\n");
    // ... and after it (dropped as events). The barcode event is part of an overlong line.
    fake.Say(
        "{\"event\":\"button\",\"code\":\"6\"}\n{\"event\":\"button\",\"code\":70000}\n{\"event\":5}\n"
        "{\"event\":\"audio\",\"kind\":7}\n{\"event\":\"button\",\"code\":6,\"source\":-1}\n"
        "{\"event\":\"button\",\"code\":6,\"source\":65536}\n{\"seq\":99,\"result\":0}\n"
        "{\"event\":\"nonsense\"}\n{\"event\":\"removed\",\"source\":[]}\n" +
        tooLong + "{\"event\":\"barcode\"}\n");
    fake.Say("{\"event\":\"button\",\"code\":6,\"source\":1}\n");
  });
  ASSERT_EQ(OpenDriver(driver, window.Window()), MCI_SUCCESS);
  peer.join();
  ExpectNext(window, WM_VEXA_BUTTON_EVENT, MakeLong(6, 1));
  // Still connected to the peer, which has a device: its hang-up is the device's removal.
  fake.Hangup();
  ExpectNext(window, kDeviceEvent, MakeLong(2, 2));
}

TEST_F(DriverTest, RepliesThatAreNotAnswersAreSkippedAndASilentPeerCountsAsGone) {
  FakeSimulator fake(simulator.SocketPath());
  std::thread acceptor([&] {
    ASSERT_TRUE(fake.Accept());
    fake.Say("{\"welcome\":1,\"plugged\":true,\"source\":2}\n");
  });
  ASSERT_EQ(OpenDriver(driver, window.Window()), MCI_SUCCESS);
  acceptor.join();

  std::pair<std::uint32_t, std::string> name;
  std::thread asker([&] { name = ReadInfo(driver, MCI_INFO_NAME); });
  const auto request = fake.ReadMessage();
  ASSERT_TRUE(request);
  EXPECT_EQ(devicesim::TextMember(*request, "op"), "info");
  EXPECT_EQ(devicesim::TextMember(*request, "item"), "name");
  const auto seq = devicesim::UIntMember(*request, "seq");
  ASSERT_TRUE(seq);
  const std::string s = std::to_string(*seq);
  fake.Say("{\"seq\":\"" + s + "\",\"result\":0,\"text\":\"wrong\"}\n{\"seq\":" + s +
           "}\n{\"seq\":" + std::to_string(*seq + 1) + ",\"result\":0,\"text\":\"other\"}\n{\"seq\":" + s +
           ",\"result\":0,\"text\":\"Name\"}\n");
  asker.join();
  EXPECT_EQ(name, std::make_pair(MCI_SUCCESS, std::string("Name")));

  // A request the peer never answers: the driver gives up, drops the peer and reports the
  // device gone. The peer still listens, but it is not asked again: the next command fails at
  // once instead of waiting for an answer of its own.
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_SERIAL).first, MCIERR_DEVICE_NOT_CONNECTED);
  ExpectNext(window, kDeviceEvent, MakeLong(2, 2));
  ASSERT_TRUE(fake.ReadMessage());  // the unanswered request
  EXPECT_TRUE(fake.SeesEndWithoutMoreBytes());
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME).first, MCIERR_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(fake.ConnectionWaits()) << "the driver connected again to the peer that fell silent";
}

TEST_F(DriverTest, OnlyAWholeDeviceDescriptionIsKeptAnythingLessLeavesTheDriverAsking) {
  const std::string rest = R"("vendor":2321,"product":3700,"firmware":7,"source":1,"configuration":0})";
  struct Case {
    const char* what;
    std::string welcomeDevice;  // the welcome's "device" member, if any
    bool kept;
  };
  const std::vector<Case> cases{
      {"whole", R"(,"device":{"model":"Kept","serial":"S","groups":1,)" + rest, true},
      {"none (an older simulator)", "", false},
      {"without a serial", R"(,"device":{"model":"Kept","groups":1,)" + rest, false},
      {"groups as text", R"(,"device":{"model":"Kept","serial":"S","groups":"1",)" + rest, false},
      {"not an object", R"(,"device":["Kept"])", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeSimulator fake(simulator.SocketPath());
    VexaControlDevice session;
    std::thread acceptor([&] {
      ASSERT_TRUE(fake.Accept());
      fake.Say(R"({"welcome":1,"plugged":true,"source":1)" + c.welcomeDevice + "}\n");
    });
    ASSERT_EQ(OpenDriver(session, nullptr), MCI_SUCCESS);
    acceptor.join();

    std::pair<std::uint32_t, std::string> name;
    std::uint32_t display = 0;
    std::thread asker([&] {
      name = ReadInfo(session, MCI_INFO_NAME);
      display = SetDisplay(session, 7);
    });
    auto request = fake.ReadMessage();
    ASSERT_TRUE(request);
    if (!c.kept) {
      EXPECT_EQ(devicesim::TextMember(*request, "op"), "info");
      fake.Say(R"({"seq":)" + std::to_string(devicesim::UIntMember(*request, "seq").value_or(0)) +
               R"(,"result":0,"text":"Asked"})" + "\n");
      request = fake.ReadMessage();
      ASSERT_TRUE(request);
    }
    EXPECT_EQ(devicesim::TextMember(*request, "op"), "display") << "the name was asked for";
    fake.Say(R"({"seq":)" + std::to_string(devicesim::UIntMember(*request, "seq").value_or(0)) + R"(,"result":0})" +
             "\n");
    asker.join();
    EXPECT_EQ(name, std::make_pair(MCI_SUCCESS, std::string(c.kept ? "Kept" : "Asked")));
    EXPECT_EQ(display, MCI_SUCCESS);
  }
}

TEST_F(DriverTest, DestructionEndsTheSessionWithoutSendingAnything) {
  FakeSimulator fake(simulator.SocketPath());
  std::thread acceptor([&] {
    ASSERT_TRUE(fake.Accept());
    fake.Say("{\"welcome\":1,\"plugged\":true,\"source\":1}\n");
  });
  auto doomed = std::make_unique<VexaControlDevice>();
  ASSERT_EQ(OpenDriver(*doomed, window.Window()), MCI_SUCCESS);
  acceptor.join();
  doomed.reset();
  EXPECT_TRUE(fake.SeesEndWithoutMoreBytes());
}

}  // namespace
