// The device simulator program: its command line, its interactive mode, its socket, and its
// tolerance of peers. Events are observed through the real control driver.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SimulatorProcess.h"
#include "WindowRecorder.h"
#include "devicesim/ButtonNames.h"
#include "devicesim_protocol/UnixSocket.h"
#include "devicesim_protocol/WireCodec.h"
#include "vexacontroldrv/VexaControlDevice.h"

namespace {

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoSimulator = 3;

class DeviceSimulatorTest : public ::testing::Test {
 protected:
  // A driver opened on the recorder's window, to see what the simulator sends.
  void OpenDriver() {
    MCI_OPEN_PARMS block{reinterpret_cast<std::uintptr_t>(window.Window()), 0, "DictCtrl", nullptr, nullptr};
    ASSERT_EQ(driver.Open(&block), MCI_SUCCESS);
  }

  void ExpectButton(std::uint16_t code, std::uint16_t source) {
    const auto received = window.Next();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->message, WM_VEXA_BUTTON_EVENT);
    EXPECT_EQ(received->lParam, MakeLong(code, source));
  }

  SimulatorProcess simulator;
  WindowRecorder window;
  VexaControlDevice driver;
};

TEST_F(DeviceSimulatorTest, CommandLineButtonsReachTheDrivers) {
  ASSERT_TRUE(simulator.Start());
  OpenDriver();
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> expected;  // code, source
  };
  const std::vector<Case> cases{
      {{"press", "Record"}, {{6, 1}}},
      {{"release", "stop"}, {{3, 1}}},
      {{"press", "Command"}, {{18, 1}}},
      {{"press", "PlayStopToggle", "--source", "foot"}, {{20, 2}}},
      {{"click", "Instruction", "--source", "mobile"}, {{42, 3}, {43, 3}}},
      {{"press", "24"}, {{24, 1}}},
      {{"release", "0x1F", "--source", "7"}, {{31, 7}}},
      {{"--socket", simulator.SocketPath(), "press", "EOL"}, {{10, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto run = simulator.Run(c.arguments);
    ASSERT_EQ(run.status, 0) << run.errors;
    for (const auto& [code, source] : c.expected) {
      ExpectButton(code, source);
    }
  }
}

TEST_F(DeviceSimulatorTest, EveryNamedButtonSendsItsPressAndReleaseCodes) {
  ASSERT_TRUE(simulator.Start());
  OpenDriver();
  ASSERT_EQ(devicesim::Buttons().size(), 17u);
  for (const devicesim::ButtonName& button : devicesim::Buttons()) {
    SCOPED_TRACE(std::string(button.name));
    ASSERT_TRUE(simulator.Client().Press(button.name));
    ExpectButton(button.pressed, 1);
    ASSERT_TRUE(simulator.Client().Release(button.name));
    ExpectButton(button.released, 1);
    EXPECT_EQ(devicesim::DescribeButtonCode(button.pressed), std::string(button.name) + " pressed");
  }
  EXPECT_EQ(devicesim::DescribeButtonCode(29), "Record released");
  EXPECT_EQ(devicesim::DescribeButtonCode(16), "code 16");
  EXPECT_FALSE(simulator.Client().Press("Pause"));
}

TEST_F(DeviceSimulatorTest, CommandLineRefusalsHaveTheirExitCodes) {
  ASSERT_TRUE(simulator.Start({"--unplugged"}));
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* message;
  };
  const std::vector<Case> cases{
      {{"press", "Pause"}, kExitUsage, "no button named 'Pause'"},
      {{"press"}, kExitUsage, "needs a button"},
      {{"press", "Record", "--model", "x"}, kExitUsage, "only --source"},
      {{"bogus"}, kExitUsage, "unknown command 'bogus'"},
      {{"--vendor", "twelve"}, kExitUsage, "--vendor takes a number"},
      {{"--model", "X", "press", "Record"}, kExitUsage, "take no command"},
      {{"audio", "2"}, kExitUsage, "audio needs the kind"},
      {{"fail"}, kExitUsage, "fail needs the result"},
      {{"fail", "-1"}, kExitUsage, "fail needs the result"},
      {{"status", "now"}, kExitUsage, "takes no arguments"},
      {{"unplug"}, kExitRefused, "no device is plugged in"},
      {{"press", "Record"}, kExitRefused, "no device is plugged in"},
      {{"barcode", "123"}, kExitRefused, "no device is plugged in"},
      {{"--socket", (simulator.Folder() / "none.sock").string(), "status"}, kExitNoSimulator, "no device simulator"},
      {{"--socket", (simulator.Folder() / "none.sock").string(), "wait", "--timeout", "0"},
       kExitNoSimulator,
       "no device simulator"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto run = simulator.Run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
  }
  // The simulator took none of it.
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->plugged);
}

TEST_F(DeviceSimulatorTest, StartOptionsAndPlugOptionsDescribeTheDevice) {
  ASSERT_TRUE(simulator.Start({"--model", "SMP3700", "--vendor", "2321", "--product", "0xC80", "--firmware", "0x200",
                               "--serial", "S 1", "--source", "foot", "--configuration", "0x20"}));
  auto state = simulator.Client().Status();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->plugged);
  devicesim::DeviceDescription expected;
  expected.model = "SMP3700";
  expected.vendor = devicesim::kVendorPhilips;
  expected.product = 3200;
  expected.firmware = 512;
  expected.serial = "S 1";
  expected.source = 2;
  EXPECT_EQ(state->device, expected);
  EXPECT_EQ(state->configuration, 0x20u);

  // plug changes only the fields given.
  ASSERT_EQ(simulator.Run({"plug", "--model", "Digta SonicMic 3", "--vendor", "5592"}).status, 0);
  state = simulator.Client().Status();
  ASSERT_TRUE(state);
  expected.model = "Digta SonicMic 3";
  expected.vendor = devicesim::kVendorGrundig;
  EXPECT_EQ(state->device, expected);

  const auto status = simulator.Run({"status"});
  ASSERT_EQ(status.status, 0);
  devicesim::WireCodec codec;
  std::string compact;
  for (const char c : status.output) {
    if (c != '\n') {
      compact.push_back(c);
    }
  }
  const auto printed = codec.Parse(compact);
  ASSERT_TRUE(printed) << status.output;
  EXPECT_EQ(devicesim::SimulatorState::FromJson(*printed).value_or(devicesim::SimulatorState{}).device, expected);
}

TEST_F(DeviceSimulatorTest, TheDefaultDeviceIsTheMakersTalkWandIII) {
  ASSERT_TRUE(simulator.Start());
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->plugged);
  EXPECT_EQ(state->device.model, "TalkWandIII-NS");
  EXPECT_EQ(state->device.vendor, static_cast<std::uint32_t>(ZELCOR_VENDOR_ID));
  EXPECT_EQ(state->device.product, 8214u);
  EXPECT_EQ(state->device.firmware, 323u);
  EXPECT_EQ(state->device.source, 1);
}

TEST_F(DeviceSimulatorTest, ALiveSocketIsKeptAndAStaleOneReplaced) {
  ASSERT_TRUE(simulator.Start());
  const auto second = simulator.Run({"--no-stdin"});
  EXPECT_EQ(second.status, kExitRefused);
  EXPECT_NE(second.errors.find("already listening"), std::string::npos) << second.errors;
  EXPECT_TRUE(simulator.Client().Status()) << "the first simulator must still answer";

  simulator.Kill();
  ASSERT_TRUE(std::filesystem::exists(simulator.SocketPath())) << "a killed simulator leaves its socket";
  ASSERT_TRUE(simulator.Start({"--serial", "second"}));
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->device.serial, "second");
}

TEST_F(DeviceSimulatorTest, QuitAndTerminationEndItAndRemoveItsSocket) {
  ASSERT_TRUE(simulator.Start());
  ASSERT_EQ(simulator.Run({"quit"}).status, 0);
  EXPECT_EQ(simulator.WaitForExit(), 0);
  EXPECT_FALSE(std::filesystem::exists(simulator.SocketPath()));

  ASSERT_TRUE(simulator.Start());
  EXPECT_EQ(simulator.Terminate(), 0);
  EXPECT_FALSE(std::filesystem::exists(simulator.SocketPath()));
}

TEST_F(DeviceSimulatorTest, InteractiveModeTakesTheSameCommandsAndOutlivesItsInput) {
  ASSERT_TRUE(simulator.Start({}, true));
  OpenDriver();
  ASSERT_TRUE(simulator.WriteInput(
      "press Record\n\n  bogus  \nclick \"Smart1\" --source foot\nbarcode \"two words\"\nstatus\n"));
  ExpectButton(6, 1);
  ExpectButton(52, 2);
  ExpectButton(53, 2);
  simulator.CloseInput();
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state) << "the simulator must run on after its input ended";
  EXPECT_EQ(state->barcode, "two words");
  ASSERT_TRUE(Eventually([&] { return simulator.Output().find("\"barcode\" : \"two words\"") != std::string::npos; }))
      << simulator.Output();
}

TEST_F(DeviceSimulatorTest, PeersThatSendGarbageAreIgnoredNotObeyed) {
  ASSERT_TRUE(simulator.Start());
  OpenDriver();
  runtime::FileDescriptor peer = devicesim::ConnectToSocket(simulator.SocketPath());
  ASSERT_TRUE(peer.Valid());
  const std::string tooLong(devicesim::kMaxLineBytes + 1, '{');
  // Requests before a hello, a hello of no role, then as a control client requests with wrong
  // types, and a line too long that hides a valid request.
  const std::string garbage =
      "{\"seq\":1,\"op\":\"unplug\"}\n\x01\x02\n[]\n{\"hello\":\"nobody\"}\n{\"hello\":7}\n"
      "{\"hello\":\"control\"}\n{\"op\":\"unplug\"}\n{\"seq\":\"2\",\"op\":\"unplug\"}\n"
      "{\"seq\":3,\"op\":\"button\",\"code\":\"6\"}\n{\"seq\":4,\"op\":\"plug\",\"device\":{\"vendor\":\"x\"}}\n"
      "{\"seq\":5,\"op\":\"fail\",\"result\":-4}\n{\"seq\":6,\"op\":17}\n" +
      tooLong + "{\"seq\":7,\"op\":\"unplug\"}\n{\"seq\":8,\"op\":\"audio\",\"kind\":2}\n";
  ASSERT_TRUE(devicesim::SendAll(peer.Get(), garbage, std::chrono::seconds(5)));

  // The answers come in order: the welcome, then refusals for 3, 4, 5, 6 and 8.
  devicesim::LineReader reader;
  devicesim::WireCodec codec;
  std::vector<std::string> lines;
  while (lines.size() < 6) {
    pollfd ready{peer.Get(), POLLIN, 0};
    ASSERT_GT(::poll(&ready, 1, 20000), 0) << "answers so far: " << lines.size();
    char buffer[4096];
    const ssize_t got = ::recv(peer.Get(), buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    reader.Feed(buffer, static_cast<std::size_t>(got), lines);
  }
  const std::vector<std::uint32_t> refused{3, 4, 5, 6, 8};
  ASSERT_TRUE(devicesim::UIntMember(codec.Parse(lines[0]).value_or(Json::Value()), "welcome"));
  for (std::size_t i = 0; i < refused.size(); ++i) {
    const auto answer = codec.Parse(lines[i + 1]);
    ASSERT_TRUE(answer) << lines[i + 1];
    EXPECT_EQ(devicesim::UIntMember(*answer, "seq"), refused[i]);
    EXPECT_EQ(devicesim::BoolMember(*answer, "ok"), false) << lines[i + 1];
  }
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->plugged) << "no unplug may have been obeyed";
  EXPECT_FALSE(state->armedFailure.has_value());
  ASSERT_TRUE(simulator.Client().Press("Play"));
  ExpectButton(4, 1);  // the first event the driver sees: nothing came of the garbage
}

}  // namespace
