// What every backend of the control driver must do alike, run over each of them through the real
// simulator program: the simulator backend over its socket, and the hidraw backend against the
// byte-level device the same program plays on a fake hidraw tree. The test drives both with the
// same control commands and expects the same messages and answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "DriverChecks.h"
#include "DriverTestSupport.h"
#include "Eventually.h"
#include "ScopedEnvironment.h"
#include "SimulatorProcess.h"
#include "TempFolder.h"
#include "WindowRecorder.h"
#include "devicesim/DeviceDescription.h"

namespace {

struct Backend {
  const char* name;     // ZELCOR_CONTROL_BACKEND
  bool hidraw;          // the simulator plays the device on a fake hidraw tree
  const char* ledLine;  // what the simulator prints once the display state 7 reached its device
};

void PrintTo(const Backend& backend, std::ostream* out) {
  *out << backend.name;
}

constexpr std::uint16_t kMicrophone = 1;
constexpr std::uint16_t kFootControl = 2;

// A device both can play: a hand microphone of the catalogue.
devicesim::DeviceDescription Microphone() {
  devicesim::DeviceDescription device;
  device.model = "SMP3800";
  device.vendor = 2321;
  device.product = 0x0C1C;
  device.firmware = 323;
  device.serial = "ZK-CONTRACT-1";
  device.source = kMicrophone;
  return device;
}

devicesim::DeviceDescription FootControl() {
  devicesim::DeviceDescription device = Microphone();
  device.model = "3200";
  device.product = 0x1844;
  device.serial = "ZK-CONTRACT-2";
  device.source = kFootControl;
  return device;
}

std::vector<std::string> DeviceOptions(const devicesim::DeviceDescription& device) {
  return {"--model",    device.model,
          "--vendor",   std::to_string(device.vendor),
          "--product",  std::to_string(device.product),
          "--firmware", std::to_string(device.firmware),
          "--serial",   device.serial};
}

class BackendContractTest : public ::testing::TestWithParam<Backend> {
 protected:
  BackendContractTest() { std::filesystem::create_directories(tree / "dev"); }

  void Start(std::vector<std::string> arguments) {
    if (GetParam().hidraw) {
      arguments.insert(arguments.begin(), {"--hidraw-root", root});
    }
    ASSERT_TRUE(simulator.Start(arguments));
  }

  void StartAndOpen(std::vector<std::string> arguments = DeviceOptions(Microphone())) {
    Start(std::move(arguments));
    ASSERT_EQ(OpenDriver(driver, window.Window()), MCI_SUCCESS);
  }

  // The byte-level device takes its openers on its own time, and a report sent before it took
  // the driver's would reach nobody (a kernel's reaches every open file at once): wait for it.
  void WaitUntilTheDeviceHearsTheDriver() {
    if (GetParam().hidraw) {
      ASSERT_TRUE(Eventually([&] { return simulator.Output().find(" opened (1 open)") != std::string::npos; }))
          << simulator.Output();
    }
  }

  SimulatorProcess simulator{"backend-contract"};
  testsupport::TempFolder tree{"backend-contract-tree"};
  std::string root = tree.Path().string();
  testsupport::ScopedEnvironment backend{"ZELCOR_CONTROL_BACKEND", GetParam().name};
  testsupport::ScopedEnvironment hidrawRoot{"ZELCOR_HIDRAW_ROOT", root.c_str()};
  WindowRecorder window;
  VexaControlDevice driver;
};

TEST_P(BackendContractTest, ADevicePresentAtOpenIsNoArrival) {
  StartAndOpen();
  EXPECT_EQ(QueryConnected(driver, 0), MCI_SUCCESS);
  WaitUntilTheDeviceHearsTheDriver();
  ASSERT_TRUE(simulator.Client().Press("Record")) << simulator.Client().LastError();
  ExpectButton(window, 6, kMicrophone);
}

TEST_P(BackendContractTest, APlugArrivesWithItsSourceAndAnUnplugIsARemovalAfterWhichNoDeviceAnswers) {
  std::vector<std::string> arguments = DeviceOptions(Microphone());
  arguments.emplace_back("--unplugged");
  StartAndOpen(arguments);
  EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME).first, MCIERR_DEVICE_NOT_CONNECTED);

  auto& client = simulator.Client();
  for (const devicesim::DeviceDescription& device : {FootControl(), Microphone()}) {
    SCOPED_TRACE(device.source);
    ASSERT_TRUE(client.Plug(device)) << client.LastError();
    ExpectDeviceEvent(window, 1, device.source);
    EXPECT_EQ(QueryConnected(driver, device.source == kMicrophone ? 0x1 : 0x2), MCI_SUCCESS);
    ASSERT_TRUE(client.Unplug()) << client.LastError();
    ExpectDeviceEvent(window, 2, device.source);
    EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME).first, MCIERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_PRODUCTID).first, MCIERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(SetDisplay(driver, 7), MCIERR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(QueryConnected(driver, 0), MCIERR_NO_DEVICE_OF_GROUP);
  }
}

TEST_P(BackendContractTest, PressesAndReleasesReachTheWindowWithCodeAndSourceInOrder) {
  StartAndOpen();
  struct Step {
    const char* button;
    bool press;
    std::uint16_t code;
  };
  // Overlapping presses too: each edge is its own message.
  const std::vector<Step> steps{
      {"Record", true, 6},       {"Record", false, 7},       {"Play", true, 4},   {"FastForward", true, 14},
      {"Play", false, 5},        {"FastForward", false, 15}, {"Stop", true, 2},   {"Stop", false, 3},
      {"Function4", true, 50},   {"Function4", false, 51},   {"Insert", true, 8}, {"Insert", false, 9},
      {"Instruction", true, 42}, {"Instruction", false, 43}, {"EOL", true, 10},   {"EOL", false, 11},
      {"FastRewind", true, 12},  {"FastRewind", false, 13},  {"Cmd", true, 18},   {"Cmd", false, 19},
  };
  auto& client = simulator.Client();
  WaitUntilTheDeviceHearsTheDriver();
  for (const Step& step : steps) {
    ASSERT_TRUE(step.press ? client.Press(step.button) : client.Release(step.button)) << client.LastError();
  }
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.button) + (step.press ? " pressed" : " released"));
    ExpectButton(window, step.code, kMicrophone);
  }
}

TEST_P(BackendContractTest, InfoAndStatusDescribeTheDevice) {
  StartAndOpen();
  const devicesim::DeviceDescription device = Microphone();
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_NAME), std::make_pair(MCI_SUCCESS, device.model));
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_FIRMWARE), std::make_pair(MCI_SUCCESS, std::string("323")));
  EXPECT_EQ(ReadInfo(driver, MCI_INFO_SERIAL), std::make_pair(MCI_SUCCESS, device.serial));
  EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_VENDORID), std::make_pair(MCI_SUCCESS, std::uintptr_t{2321}));
  EXPECT_EQ(ReadStatus(driver, MCI_PLXCTRL_STATUS_PRODUCTID),
            std::make_pair(MCI_SUCCESS, std::uintptr_t{device.product} << 16));
}

TEST_P(BackendContractTest, ADisplayCommandSucceedsAndReachesTheDevice) {
  StartAndOpen();
  ASSERT_EQ(SetDisplay(driver, 7), MCI_SUCCESS);
  EXPECT_TRUE(Eventually([&] { return simulator.Output().find(GetParam().ledLine) != std::string::npos; }))
      << simulator.Output();
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendContractTest,
                         ::testing::Values(Backend{"simulator", false, "LED 7 (record)\n"},
                                           Backend{"hidraw", true, "led 0C 00 00\n"}),
                         [](const ::testing::TestParamInfo<Backend>& backend) {
                           return std::string(backend.param.name);
                         });

}  // namespace
