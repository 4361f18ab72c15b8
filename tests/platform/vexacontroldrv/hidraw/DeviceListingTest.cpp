// The driver's device listing against devices in this process: what the simulator program cannot
// be told to play (a device that never answers or answers too late, a device missing one of its
// interfaces). The program's own --list-devices tests cover the rest.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "devicesim/FakeHidrawTree.h"
#include "devicesim/HidrawDeviceModel.h"
#include "devicesim/HidrawDevicePlayer.h"
#include "vexacontroldrv/DeviceListing.h"

namespace {

using namespace std::chrono_literals;

class DeviceListingTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Valid()); }
  std::string Root() const { return folder_.Path().string(); }

  testsupport::TempFolder folder_{"zk-listing"};
  testsupport::ScopedEnvironment backend_{"ZELCOR_CONTROL_BACKEND", "hidraw"};
  testsupport::ScopedEnvironment root_{"ZELCOR_HIDRAW_ROOT", folder_.Path().c_str()};
  testsupport::ScopedEnvironment language_{"LC_ALL", "C"};
};

struct SilentCase {
  const char* what;
  bool neverAnswers;
  std::chrono::milliseconds answerDelay;
};

void PrintTo(const SilentCase& c, std::ostream* out) {
  *out << c.what;
}

class SilentDeviceTest : public DeviceListingTest, public ::testing::WithParamInterface<SilentCase> {};

// Identification is given up after its time, as at attach: the device is still usable, its model
// unknown.
TEST_P(SilentDeviceTest, IsUsableWithAnUnknownModel) {
  devicesim::HidrawDevicePlayer player(Root(), devicesim::HidrawDeviceModel{});
  player.NeverAnswerIdentification(GetParam().neverAnswers);
  player.SetAnswerDelay(GetParam().answerDelay);
  ASSERT_TRUE(player.Start());
  ASSERT_TRUE(player.Plug());

  std::string report;
  EXPECT_EQ(ListControlDevices(report), 1);
  EXPECT_NE(report.find("\n  identification: no answer, the model is unknown\n  can be used\n"), std::string::npos)
      << report;
  player.Stop();
}

INSTANTIATE_TEST_SUITE_P(Devices, SilentDeviceTest,
                         ::testing::Values(SilentCase{"NeverAnswers", true, 0ms},
                                           // Far beyond the half second each answer may take.
                                           SilentCase{"AnswersTooLate", false, 3000ms}),
                         [](const auto& row) { return std::string(row.param.what); });

TEST_F(DeviceListingTest, AGamepadModeMicrophoneWithoutItsGamepadNodeCannotBeUsed) {
  devicesim::FakeHidrawTree tree(Root());
  devicesim::FakeUsbDevice device;
  device.vendor = 0x0911;
  device.product = 0x0FA0;
  device.bcdDevice = 0x0143;
  device.serial = "GP-1";
  device.interfaces = {devicesim::FakeHidInterface{0, devicesim::CommandReportDescriptor()}};
  const auto nodes = tree.Plug(device);

  std::string report;
  EXPECT_EQ(ListControlDevices(report), 0);
  EXPECT_NE(report.find("\n  " + Root() + "/dev/hidraw0: command interface, can be opened\n"), std::string::npos)
      << report;
  EXPECT_NE(report.find("\n  no node with the gamepad interface\n"), std::string::npos) << report;
  EXPECT_TRUE(report.ends_with("  cannot be used\n0 of 1 dictation device can be used\n")) << report;
}

}  // namespace
