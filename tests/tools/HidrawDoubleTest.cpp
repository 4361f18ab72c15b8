// The byte-level dictation device: the player in this process, and the simulator program playing
// it on a fake sysfs tree. Answers and reports are checked byte for byte against the devices'
// known reports, not against our own decoders.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Eventually.h"
#include "SimulatorProcess.h"
#include "TempFolder.h"
#include "devicesim/HidrawDeviceModel.h"
#include "devicesim/HidrawDevicePlayer.h"
#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/UnixSocket.h"
#include "devicesim_protocol/WireCodec.h"
#include "hidraw/ButtonEdges.h"
#include "hidraw/HandMicrophone.h"
#include "hidraw/NodeOpening.h"
#include "hidraw/ReportDescriptor.h"
#include "hidraw/SysfsDiscovery.h"
#include "runtime/FileDescriptor.h"

namespace {

namespace fs = std::filesystem;
using devicesim::HidrawDeviceModel;
using devicesim::HidrawDevicePlayer;
using Bytes = std::vector<std::uint8_t>;

constexpr std::chrono::milliseconds kGuard{5000};

// Opens a node as the driver does in tests: a SOCK_SEQPACKET connection.
runtime::FileDescriptor OpenNode(const fs::path& node) {
  runtime::FileDescriptor socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = node.string();
  if (!socket.Valid() || path.size() >= sizeof address.sun_path) {
    return {};
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  return socket;
}

// The next report, or nullopt when none came within timeout.
std::optional<Bytes> ReadReport(const runtime::FileDescriptor& node, std::chrono::milliseconds timeout = kGuard) {
  pollfd ready{node.Get(), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1 || (ready.revents & POLLIN) == 0) {
    return std::nullopt;
  }
  std::array<std::uint8_t, 64> buffer{};
  const ssize_t got = ::recv(node.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got <= 0) {
    return std::nullopt;
  }
  return Bytes(buffer.begin(), buffer.begin() + got);
}

// A command as the driver writes it: report id 0, then the 9-byte command layout.
bool WriteCommand(const runtime::FileDescriptor& node, std::uint8_t command, std::array<std::uint8_t, 3> tail = {}) {
  const std::array<std::uint8_t, 10> buffer{0x00, command, 0, 0, 0, 0, 0, tail[0], tail[1], tail[2]};
  return ::send(node.Get(), buffer.data(), buffer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(buffer.size());
}

// The answer to a command, skipping button reports that may come in between.
std::optional<Bytes> Ask(const runtime::FileDescriptor& node, std::uint8_t command) {
  if (!WriteCommand(node, command)) {
    return std::nullopt;
  }
  while (auto report = ReadReport(node)) {
    if (!report->empty() && (*report)[0] == command) {
      return report;
    }
  }
  return std::nullopt;
}

HidrawDeviceModel Model(std::uint32_t code, std::uint16_t product = 0x0C1C) {
  HidrawDeviceModel model;
  model.code = code;
  model.product = product;
  return model;
}

class HidrawPlayerTest : public ::testing::Test {
 protected:
  // Plays the model on its own thread, plugged in.
  void Play(const HidrawDeviceModel& model, bool accessible = true) {
    ASSERT_TRUE(root.Valid());
    player = std::make_unique<HidrawDevicePlayer>(root.Path().string(), model, [this](const std::string& line) {
      const std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    ASSERT_TRUE(player->Start());
    ASSERT_TRUE(player->Plug(accessible));
  }

  // Opens the player's node number i and takes the baseline report a button node sends first.
  runtime::FileDescriptor Open(std::size_t i = 0, bool takeBaseline = true) {
    const auto state = player->State();
    if (i >= state.nodes.size()) {
      ADD_FAILURE() << "no node " << i;
      return {};
    }
    runtime::FileDescriptor node = OpenNode(root.Path() / "dev" / state.nodes[i]);
    EXPECT_TRUE(node.Valid()) << std::strerror(errno);
    if (takeBaseline) {
      EXPECT_TRUE(ReadReport(node)) << "a new opener of a button node hears the state at once";
    }
    return node;
  }

  bool Printed(const std::string& text) {
    return Eventually([&] {
      const std::lock_guard lock(mutex);
      return std::find(lines.begin(), lines.end(), text) != lines.end();
    });
  }

  testsupport::TempFolder root{"hidraw-double"};
  std::mutex mutex;
  std::vector<std::string> lines;
  std::unique_ptr<HidrawDevicePlayer> player;
};

struct Exchange {
  std::uint8_t command;
  Bytes answer;  // the whole answer; bytes not known from a device are left out by `known`
  std::vector<std::size_t> known = {0, 1, 2, 3, 4, 5, 6, 7, 8};
};

struct IdentificationCase {
  std::uint32_t code;
  std::vector<Exchange> exchanges;
};

std::ostream& operator<<(std::ostream& out, const IdentificationCase& c) {
  return out << c.code;
}

// Each device's answers along its identification path, as the known devices give them.
std::vector<IdentificationCase> IdentificationCases() {
  return {
      {3200,
       {{0x83, {0x83, 0x02, 0x00, 0x00, 0x00, 0x00, 0x32, 0x00, 0x55}},
        {0x87, {0x87, 0, 0, 0, 0, 0, 0, 0x0C, 0x80}, {0, 7, 8}}}},
      {3500,
       {{0x83, {0x83, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x01, 0x95}},
        {0x8B, {0x8B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0D, 0xAC, 0x00}}}},
      {3800,
       {{0x83, {0x83, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x01, 0x95}},
        {0x8B, {0x8B, 0x00, 0x00, 0x00, 0x0E, 0xD8, 0x0E, 0x10, 0x00}}}},
      {4000,
       {{0x83, {0x83, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x01, 0x95}},
        {0x8B, {0x8B, 0x00, 0x0F, 0xA0, 0x0E, 0x74, 0x0D, 0xAC, 0x00}},
        {0x91, {0x91, 0x00, 0x00, 0x41, 0x41, 0x04, 0x2E, 0x00, 0x41}}}},
      {6001,
       {{0x83, {0x83, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x01, 0x95}},
        {0x8B, {0x8B, 0x01}, {0, 1}},
        {0x96, {0x96, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x17, 0x71}}}},
      {5000,
       {{0x83, {0x83, 0x00, 0x00, 0x00, 0x01, 0x00, 0x32, 0x01, 0x95}},
        {0x8B, {0x8B, 0x00, 0x0F, 0xA0, 0x0E, 0x74, 0x0D, 0xAC, 0x00}},
        {0x91, {0x91, 0x00, 0x00, 0x05, 0x07, 0x06, 0x2E, 0x00, 0x07}},
        {0x96, {0x96, 0x00, 0x00, 0x00, 0x00, 0x13, 0x88, 0x00, 0x00}}}},
  };
}

void ExpectAnswers(const runtime::FileDescriptor& node, const std::vector<Exchange>& exchanges) {
  for (const Exchange& exchange : exchanges) {
    SCOPED_TRACE(devicesim::HexBytes(std::span(&exchange.command, 1)));
    const auto answer = Ask(node, exchange.command);
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->size(), devicesim::kCommandReportBytes) << devicesim::HexBytes(*answer);
    for (const std::size_t i : exchange.known) {
      EXPECT_EQ((*answer)[i], exchange.answer[i]) << "byte " << i << " of " << devicesim::HexBytes(*answer);
    }
  }
}

class HidrawPlayerIdentificationTest : public HidrawPlayerTest,
                                       public ::testing::WithParamInterface<IdentificationCase> {};

TEST_P(HidrawPlayerIdentificationTest, AnswersAlongItsPathAsTheKnownDeviceDoes) {
  Play(Model(GetParam().code));
  const auto node = Open();
  ExpectAnswers(node, GetParam().exchanges);
}

INSTANTIATE_TEST_SUITE_P(KnownDevices, HidrawPlayerIdentificationTest, ::testing::ValuesIn(IdentificationCases()),
                         [](const auto& testCase) { return std::to_string(testCase.param.code); });

TEST_F(HidrawPlayerTest, CommandsOffItsPathGoUnansweredAndTheNextAnswerIsTheNextCommands) {
  struct Case {
    std::uint32_t code;
    std::vector<std::uint8_t> unknown;
  };
  for (const Case& c : std::vector<Case>{{3200, {0x8B, 0x91, 0x96}}, {3800, {0x87, 0x96}}, {4010, {0x87, 0x96}}}) {
    SCOPED_TRACE(c.code);
    Play(Model(c.code));
    const auto node = Open();
    for (const std::uint8_t command : c.unknown) {
      ASSERT_TRUE(WriteCommand(node, command));
    }
    // Reports keep their order: had any of those been answered, its answer would come first.
    ASSERT_TRUE(WriteCommand(node, 0x8D));
    const auto next = ReadReport(node);
    ASSERT_TRUE(next);
    EXPECT_EQ((*next)[0], 0x8D);
    player.reset();
  }
}

TEST_F(HidrawPlayerTest, EventModeIsKeptAndReadBackAndTheGamepadModeStartsInBrowserMode) {
  Play(Model(3810));
  const auto node = Open();
  EXPECT_EQ(Ask(node, 0x8D), (Bytes{0x8D, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(WriteCommand(node, 0x0D, {0, 0, 1}));
  EXPECT_EQ(Ask(node, 0x8D), (Bytes{0x8D, 0, 0, 0, 0, 0, 0, 0, 1}));
  player.reset();

  Play(Model(3810, 0x0FA0));
  const auto command = Open(0, false);
  EXPECT_EQ(Ask(command, 0x8D), (Bytes{0x8D, 0, 0, 0, 0, 0, 0, 0, 2}));
}

// The next report, which must not come before the guard: nothing was sent in between.
bool Quiet(const runtime::FileDescriptor& node) {
  return !ReadReport(node, std::chrono::milliseconds(100));
}

mode_t ModeOf(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 07777;
}

struct ButtonCase {
  const char* what;
  std::uint32_t code;
  std::uint16_t product;
  std::uint8_t reportId;
  const char* button;
  Bytes pressed;  // the report while it is held; released, the baseline again
};

std::ostream& operator<<(std::ostream& out, const ButtonCase& c) {
  return out << c.what;
}

std::vector<ButtonCase> ButtonCases() {
  return {
      {"microphone Record", 3200, 0x0C1C, 0, "Record", {0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01}},
      {"microphone Stop", 3700, 0x0C1D, 0, "Stop", {0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x02}},
      {"microphone F1", 3200, 0x0C1C, 0, "Function1", {0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x00}},
      {"microphone F4", 3200, 0x0C1C, 0, "Function4", {0x80, 0, 0, 0, 0, 0, 0, 0x10, 0x00}},
      {"microphone Command", 3800, 0x0C1E, 0, "Command", {0x80, 0, 0, 0, 0, 0, 0, 0x20, 0x00}},
      {"microphone Instruction", 3200, 0x0C1C, 0, "Instruction", {0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x80}},
      {"microphone Insert", 3200, 0x0C1C, 0, "Insert", {0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x40}},
      {"microphone EOL", 3200, 0x0C1C, 0, "EOL", {0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x20}},
      {"microphone rewind", 3200, 0x0C1C, 0, "FastRewind", {0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x10}},
      {"microphone scan end", 3200, 0x0C1C, 0, "ScanEnd", {0x80, 0, 0, 0, 0, 0, 0, 0x01, 0x00}},
      {"gamepad Record", 3810, 0x0FA0, 0, "Record", {0x20, 0x00}},
      {"gamepad Instruction", 3810, 0x0FA0, 0, "Instruction", {0x00, 0x02}},
      {"gamepad F4", 3810, 0x0FA0, 0, "Function4", {0x00, 0x20}},
      {"gamepad EOL", 3810, 0x0FA0, 0, "EOL", {0x00, 0x40}},
      {"gamepad rewind with report id", 3810, 0x0FA0, 5, "FastRewind", {0x05, 0x01, 0x00}},
      {"3-pedal Play", 0, 0x1844, 0, "Play", {0x02}},
      {"4-pedal fourth", 0, 0x091A, 0, "EOL", {0x08}},
      {"4-pedal forward", 0, 0x091A, 0, "FastForward", {0x04}},
  };
}

class HidrawPlayerButtonTest : public HidrawPlayerTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(HidrawPlayerButtonTest, APressAndItsReleaseAreTwoStateReportsOnTheButtonNode) {
  const ButtonCase& c = GetParam();
  HidrawDeviceModel model = Model(c.code == 0 ? 3200 : c.code, c.product);
  model.gamepadReportId = c.reportId;
  Play(model);
  const std::size_t buttonNode = c.product == 0x0FA0 ? 1 : 0;
  const auto node = Open(buttonNode, false);
  const auto baseline = ReadReport(node);
  ASSERT_TRUE(baseline) << "a new opener hears the state first";
  ASSERT_TRUE(player->Press(c.button));
  EXPECT_EQ(ReadReport(node), c.pressed);
  ASSERT_TRUE(player->Release(c.button));
  EXPECT_EQ(ReadReport(node), baseline);
  // Nothing held: the family's report with an empty mask.
  const Bytes nothingHeld = c.product == 0x0FA0 ? (c.reportId != 0 ? Bytes{c.reportId, 0, 0} : Bytes{0, 0})
                            : c.product == 0x1844 || c.product == 0x091A ? Bytes{0}
                                                                         : Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(baseline, nothingHeld);
}

INSTANTIATE_TEST_SUITE_P(Families, HidrawPlayerButtonTest, ::testing::ValuesIn(ButtonCases()),
                         [](const auto& testCase) {
                           std::string name = testCase.param.what;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST_F(HidrawPlayerTest, ButtonsADeviceLacksAreRefusedAndSendNothing) {
  struct Case {
    std::uint16_t product;
    const char* button;
  };
  for (const Case& c : std::vector<Case>{{0x0FA0, "Stop"}, {0x1844, "EOL"}, {0x1844, "Record"}, {0x0C1C, "Smart1"}}) {
    SCOPED_TRACE(std::string(c.button) + " on " + std::to_string(c.product));
    Play(Model(3200, c.product));
    const auto node = Open(c.product == 0x0FA0 ? 1 : 0);
    EXPECT_FALSE(player->Press(c.button));
    EXPECT_TRUE(Quiet(node));
    player.reset();
  }
}

TEST_F(HidrawPlayerTest, ASliderPositionStaysSetAndOnlyMovesToAnotherPosition) {
  Play(Model(3210));
  const auto node = Open(0, false);
  const auto bytes78 = [](std::uint8_t seven, std::uint8_t eight) {
    return Bytes{0x80, 0, 0, 0, 0, 0, 0, seven, eight};
  };
  EXPECT_EQ(ReadReport(node), bytes78(0x00, 0x02)) << "the slider starts at Stop";
  ASSERT_TRUE(player->Press("Play"));
  EXPECT_EQ(ReadReport(node), bytes78(0x00, 0x04));
  ASSERT_TRUE(player->Release("Play"));
  EXPECT_TRUE(Quiet(node)) << "releasing a slider position changes nothing";
  ASSERT_TRUE(player->Press("ScanEnd"));
  EXPECT_EQ(ReadReport(node), bytes78(0x01, 0x04));
  ASSERT_TRUE(player->Button(24));  // Stop's second code: the same position
  EXPECT_EQ(ReadReport(node), bytes78(0x01, 0x02));
  ASSERT_TRUE(player->Press("Function1"));
  EXPECT_EQ(ReadReport(node), bytes78(0x03, 0x02));

  // A Forward/Stop/Play/Rewind slider has no Record position: Record is a button there.
  player.reset();
  Play(Model(3720));
  const auto other = Open();
  ASSERT_TRUE(player->Press("FastForward"));
  EXPECT_EQ(ReadReport(other), bytes78(0x00, 0x08));
  ASSERT_TRUE(player->Press("Record"));
  EXPECT_EQ(ReadReport(other), bytes78(0x00, 0x09));
}

TEST_F(HidrawPlayerTest, LedFieldsAreKeptAsWrittenAndEachChangeIsOneLine) {
  Play(Model(3500));
  const auto node = Open();
  EXPECT_FALSE(player->Leds()) << "nothing written yet";
  ASSERT_TRUE(WriteCommand(node, 0x02, {0x03, 0x30, 0x00}));
  EXPECT_TRUE(Printed("led 03 30 00"));
  EXPECT_EQ(player->Leds(), (std::array<std::uint8_t, 3>{0x03, 0x30, 0x00}));
  ASSERT_TRUE(WriteCommand(node, 0x02, {0x0C, 0x00, 0x00}));
  EXPECT_TRUE(Printed("led 0C 00 00"));
  EXPECT_EQ(player->State().lastWrite, (Bytes{0x00, 0x02, 0, 0, 0, 0, 0, 0x0C, 0x00, 0x00}));
  EXPECT_TRUE(Quiet(node)) << "an LED command has no answer";

  // Writes that are no command of this interface change nothing.
  const std::vector<Bytes> strays{{0x01, 0x02, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}, {0x00}};
  for (const Bytes& stray : strays) {
    ASSERT_EQ(::send(node.Get(), stray.data(), stray.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stray.size()));
  }
  EXPECT_TRUE(Eventually([&] { return player->State().writes == 4; }));
  EXPECT_EQ(player->Leds(), (std::array<std::uint8_t, 3>{0x0C, 0x00, 0x00}));
}

TEST_F(HidrawPlayerTest, EveryOpenerGetsEveryReportAndOneClosingIsNothingToTheOthers) {
  Play(Model(3200));
  auto first = Open();
  auto second = Open();
  auto third = Open();
  ASSERT_TRUE(player->Press("Record"));
  for (const runtime::FileDescriptor* node : {&first, &second, &third}) {
    EXPECT_EQ(ReadReport(*node), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01}));
  }
  // An answer too goes to everyone who has the node open.
  ASSERT_TRUE(WriteCommand(second, 0x83));
  for (const runtime::FileDescriptor* node : {&first, &second, &third}) {
    const auto answer = ReadReport(*node);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)[0], 0x83);
  }
  first.Close();
  EXPECT_TRUE(Eventually([&] { return player->Openers() == 2; }));
  ASSERT_TRUE(player->Release("Record"));
  EXPECT_EQ(ReadReport(third), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(player->State().plugged);
}

TEST_F(HidrawPlayerTest, WithoutTheStateOnOpenANewOpenerHearsNothingUntilAChange) {
  Play(Model(3200));
  player->SetStateReportOnOpen(false);
  ASSERT_TRUE(player->Press("Stop"));
  const std::size_t sent = player->ReportsSent();
  const auto node = OpenNode(root / "dev" / player->State().nodes.at(0));
  ASSERT_TRUE(node.Valid());
  ASSERT_TRUE(player->WaitForOpeners(1, kGuard));
  EXPECT_TRUE(Quiet(node));
  EXPECT_EQ(player->ReportsSent(), sent);
  ASSERT_TRUE(player->Press("Play"));
  EXPECT_EQ(ReadReport(node), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x06})) << "Stop is still held";
}

TEST_F(HidrawPlayerTest, UnplugHangsUpEveryOpenerBeforeTheTreeGoes) {
  Play(Model(3810, 0x0FA0));
  const auto nodes = player->State().nodes;
  ASSERT_EQ(nodes.size(), 2u);
  const auto command = Open(0, false);
  const auto gamepad = Open(1);
  ASSERT_TRUE(player->Unplug());
  for (const auto* node : {&command, &gamepad}) {
    pollfd ready{node->Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kGuard.count())), 1);
    EXPECT_NE(ready.revents & POLLHUP, 0);
    char byte = 0;
    EXPECT_EQ(::recv(node->Get(), &byte, 1, MSG_DONTWAIT), 0);
  }
  for (const std::string& name : nodes) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dev" / name)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "sys/class/hidraw" / name)));
  }
  EXPECT_FALSE(fs::exists(root / "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1"));
  EXPECT_FALSE(player->Press("Record"));
  EXPECT_FALSE(player->Unplug());

  // Plugged again it starts afresh on the same names.
  ASSERT_TRUE(player->Plug());
  EXPECT_EQ(player->State().nodes, nodes);
  EXPECT_FALSE(player->Leds());
}

TEST_F(HidrawPlayerTest, ARootOnlyNodeIsOpenedToEveryoneByMakeAccessible) {
  Play(Model(3200), false);
  const fs::path node = root / "dev" / player->State().nodes.at(0);
  EXPECT_EQ(ModeOf(node) & 0077, 0u) << "nobody but root may open it";
  EXPECT_FALSE(player->State().accessible);
  ASSERT_TRUE(player->MakeAccessible());
  EXPECT_EQ(ModeOf(node), 0666u);
  EXPECT_TRUE(player->State().accessible);
}

TEST_F(HidrawPlayerTest, IdentificationCanHangOrComeLateWhileOtherAnswersStillCome) {
  Play(Model(3200));
  const auto node = Open();
  player->NeverAnswerIdentification(true);
  ASSERT_TRUE(WriteCommand(node, 0x83));
  ASSERT_TRUE(WriteCommand(node, 0x8D));
  const auto next = ReadReport(node);
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)[0], 0x8D) << "0x83 went unanswered";

  player->NeverAnswerIdentification(false);
  player->SetAnswerDelay(std::chrono::milliseconds(400));
  ASSERT_TRUE(WriteCommand(node, 0x83));
  ASSERT_TRUE(player->Press("Play"));
  EXPECT_EQ(ReadReport(node), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x04})) << "buttons are not held up";
  EXPECT_TRUE(Quiet(node)) << "the answer waits for its delay";
  const auto late = ReadReport(node);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)[0], 0x83);
}

// Walks the driver's identification against the player, to show the pair agrees on every path.
std::uint32_t IdentifyWithTheDriversCodec(const runtime::FileDescriptor& node) {
  vexa::hidraw::Identification identification;
  for (int step = 0; step < 8 && !identification.Done(); ++step) {
    const std::uint8_t command = *identification.Pending();
    const auto answer = Ask(node, command);
    if (!answer) {
      identification.GiveUp();
      break;
    }
    identification.Answer(*answer);
  }
  return identification.Code();
}

TEST_F(HidrawPlayerTest, TheDriversIdentificationNamesTheCodeThePlayerPlays) {
  for (const std::uint32_t code : {3200u, 3210u, 3500u, 3720u, 3800u, 3810u, 4000u, 4010u, 5000u, 5100u, 6001u}) {
    SCOPED_TRACE(code);
    Play(Model(code));
    const auto node = Open();
    EXPECT_EQ(IdentifyWithTheDriversCodec(node), code);
    player.reset();
  }
}

TEST_F(HidrawPlayerTest, TheDriversButtonEdgesTurnTheReportsIntoTheCodesPressed) {
  Play(Model(3200));
  const auto node = Open(0, false);
  vexa::hidraw::ButtonEdges edges(vexa::hidraw::HandMicrophoneButtons());
  const auto feed = [&] {
    const auto report = ReadReport(node);
    EXPECT_TRUE(report);
    return report ? edges.Feed(static_cast<std::uint32_t>((*report)[7] | ((*report)[8] << 8)))
                  : std::vector<std::uint16_t>{};
  };
  EXPECT_TRUE(feed().empty()) << "the baseline";
  for (const std::uint16_t code : std::vector<std::uint16_t>{6, 44, 7, 10, 45, 11, 42, 43}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(player->Button(code));
    EXPECT_EQ(feed(), (std::vector<std::uint16_t>{code}));
  }
}

// The simulator program with --hidraw-root.
class HidrawProgramTest : public ::testing::Test {
 protected:
  bool Start(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--hidraw-root", root.string()});
    return simulator.Start(arguments);
  }

  std::optional<Json::Value> Status() {
    Json::Value request(Json::objectValue);
    request["op"] = "status";
    const auto reply = simulator.Client().Send(request);
    return reply ? std::optional((*reply)["state"]) : std::nullopt;
  }

  int Run(const std::vector<std::string>& arguments) {
    const auto run = simulator.Run(arguments);
    EXPECT_EQ(run.status, 0) << run.errors;
    return run.status;
  }

  SimulatorProcess simulator{"hidraw-program"};
  fs::path root = simulator.Folder() / "root";
};

struct TreeCase {
  std::vector<std::string> arguments;
  std::uint16_t product;
  std::uint16_t bcdDevice;
  std::string serial;
  std::vector<vexa::hidraw::Collection> collections;  // one node each, in order
};

TEST_F(HidrawProgramTest, TheTreeIsOneDiscoveryFindsAsARealMachinesWithOneUsbDeviceForBothInterfaces) {
  const std::vector<TreeCase> cases{
      {{"--model", "SMP3810", "--firmware", "0x0143", "--serial", "HM-1"}, 0x0C1C, 0x0143, "HM-1", {{0xFFA0, 1}}},
      {{"--model", "3200", "--product", "0x0FA0", "--firmware", "0x0211"},
       0x0FA0,
       0x0211,
       "ZKHID-0001",
       {{0xFFA0, 1}, {1, 4}}},
      {{"--source", "foot", "--serial", "FC-9"}, 0x1844, 0x0143, "FC-9", {{1, 4}}},
  };
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ASSERT_TRUE(Start(c.arguments));
    const auto nodes = vexa::hidraw::ScanHidrawNodes(root.string());
    ASSERT_EQ(nodes.size(), c.collections.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_EQ(nodes[i].name, "hidraw" + std::to_string(i));
      EXPECT_EQ(nodes[i].bus, 3);
      EXPECT_EQ(nodes[i].vendor, 0x0911);
      EXPECT_EQ(nodes[i].product, c.product);
      EXPECT_EQ(nodes[i].bcdDevice, c.bcdDevice);
      EXPECT_EQ(nodes[i].serial, c.serial);
      EXPECT_EQ(nodes[i].usbDevice, nodes[0].usbDevice);
      const auto summary = vexa::hidraw::ReadReportDescriptor(nodes[i].reportDescriptor);
      ASSERT_TRUE(summary) << devicesim::HexBytes(nodes[i].reportDescriptor);
      EXPECT_EQ(summary->collections, std::vector<vexa::hidraw::Collection>{c.collections[i]});
      EXPECT_FALSE(summary->usesReportIds);
    }
    EXPECT_TRUE(simulator.Terminate() == 0);
    EXPECT_TRUE(vexa::hidraw::ScanHidrawNodes(root.string()).empty()) << "the program takes its tree along";
  }
}

TEST_F(HidrawProgramTest, DescriptorsDeclareTheReportsTheDeviceSends) {
  ASSERT_TRUE(Start({"--product", "0x0FA0", "--gamepad-report-id", "3"}));
  const auto nodes = vexa::hidraw::ScanHidrawNodes(root.string());
  ASSERT_EQ(nodes.size(), 2u);
  // Vendor page 0xFFA0, usage 1, application collection: the command interface's opening items.
  EXPECT_EQ(Bytes(nodes[0].reportDescriptor.begin(), nodes[0].reportDescriptor.begin() + 7),
            (Bytes{0x06, 0xA0, 0xFF, 0x09, 0x01, 0xA1, 0x01}));
  const auto command = vexa::hidraw::ReadReportDescriptor(nodes[0].reportDescriptor);
  ASSERT_TRUE(command);
  ASSERT_EQ(command->reports.size(), 1u);
  EXPECT_EQ(command->reports[0].inputBits, 72u);
  EXPECT_EQ(command->reports[0].outputBits, 72u);
  const auto gamepad = vexa::hidraw::ReadReportDescriptor(nodes[1].reportDescriptor);
  ASSERT_TRUE(gamepad);
  EXPECT_TRUE(gamepad->usesReportIds);
  ASSERT_EQ(gamepad->reports.size(), 1u);
  EXPECT_EQ(gamepad->reports[0].id, 3);
  EXPECT_EQ(gamepad->reports[0].inputBits, 16u);
  EXPECT_EQ(gamepad->reports[0].outputBits, 0u);
}

TEST_F(HidrawProgramTest, AnOpenedNodeAnswersIdentificationAsEachKnownDevice) {
  for (const IdentificationCase& c : IdentificationCases()) {
    SCOPED_TRACE(c.code);
    ASSERT_TRUE(Start({"--model", devicesim::ModelName(c.code)}));
    auto opened = vexa::hidraw::OpenHidrawNode((root / "dev/hidraw0").string());
    ASSERT_EQ(opened.error, 0) << std::strerror(opened.error);
    ExpectAnswers(opened.fd, c.exchanges);
    EXPECT_EQ(simulator.Terminate(), 0);
  }
}

TEST_F(HidrawProgramTest, ControlCommandsBecomeReportBytesAndLedWritesShowInStatus) {
  ASSERT_TRUE(Start({"--model", "SMP3700"}));
  const auto node = OpenNode(root / "dev/hidraw0");
  ASSERT_TRUE(node.Valid());
  EXPECT_EQ(ReadReport(node), (Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0}));
  struct Step {
    std::vector<std::string> command;
    std::vector<Bytes> reports;
  };
  const std::vector<Step> steps{
      {{"press", "Record"}, {{0x80, 0, 0, 0, 0, 0, 0, 0x00, 0x01}}},
      {{"press", "F2"}, {}},  // not a name: refused below
      {{"press", "Function2"}, {{0x80, 0, 0, 0, 0, 0, 0, 0x04, 0x01}}},
      {{"release", "Record"}, {{0x80, 0, 0, 0, 0, 0, 0, 0x04, 0x00}}},
      {{"click", "Instruction"}, {{0x80, 0, 0, 0, 0, 0, 0, 0x04, 0x80}, {0x80, 0, 0, 0, 0, 0, 0, 0x04, 0x00}}},
      {{"press", "29"}, {{0x80, 0, 0, 0, 0, 0, 0, 0x04, 0x00}}},  // Record's second release code
      {{"send", "9E", "00", "00", "00", "00", "00", "00", "00", "01"}, {{0x9E, 0, 0, 0, 0, 0, 0, 0, 0x01}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.command));
    const auto run = simulator.Run(step.command);
    if (step.command[1] == "F2") {
      EXPECT_NE(run.status, 0);
      continue;
    }
    ASSERT_EQ(run.status, 0) << run.errors;
    if (step.command[1] == "29") {
      EXPECT_TRUE(Quiet(node)) << "Record was up already: no change, no report";
      continue;
    }
    for (const Bytes& report : step.reports) {
      EXPECT_EQ(ReadReport(node), report);
    }
  }
  const auto refused = simulator.Run({"press", "Smart1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.errors.find("has no button"), std::string::npos) << refused.errors;

  EXPECT_EQ(simulator.Client().Status().value_or(devicesim::SimulatorState{}).led, "") << "no LED written yet";
  ASSERT_TRUE(WriteCommand(node, 0x02, {0x01, 0x10, 0x00}));
  ASSERT_TRUE(Eventually([&] {
    const auto state = simulator.Client().Status();
    return state && state->led == "01 10 00";
  }));
  const auto state = simulator.Client().Status();
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->plugged);
  EXPECT_EQ(state->device.model, "SMP3700");
  EXPECT_EQ(state->device.vendor, 0x0911u);
  EXPECT_EQ(state->device.product, 0x0C1Cu);
  const auto raw = Status();
  ASSERT_TRUE(raw);
  EXPECT_EQ((*raw)["hidraw"]["openers"].asUInt(), 1u);
  EXPECT_TRUE(Eventually([&] {
    const std::string output = simulator.Output();
    return output.find("led 01 10 00\n") != std::string::npos &&
           output.find("report 80 00 00 00 00 00 00 04 01\n") != std::string::npos;
  })) << simulator.Output();
}

TEST_F(HidrawProgramTest, UnplugHangsUpTheOpenerThenRemovesTheNodeAndPlugBringsItBack) {
  ASSERT_TRUE(Start({"--model", "4000"}));
  const auto node = OpenNode(root / "dev/hidraw0");
  ASSERT_TRUE(node.Valid());
  ASSERT_TRUE(ReadReport(node));
  ASSERT_EQ(Run({"unplug"}), 0);
  pollfd ready{node.Get(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kGuard.count())), 1);
  EXPECT_NE(ready.revents & POLLHUP, 0);
  EXPECT_TRUE(vexa::hidraw::ScanHidrawNodes(root.string()).empty());
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dev/hidraw0")));

  ASSERT_EQ(Run({"plug", "--model", "SMP6001", "--serial", "again"}), 0);
  const auto nodes = vexa::hidraw::ScanHidrawNodes(root.string());
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].serial, "again");
  const auto reopened = OpenNode(root / "dev/hidraw0");
  ASSERT_TRUE(reopened.Valid());
  EXPECT_EQ(IdentifyWithTheDriversCodec(reopened), 6001u);
}

TEST_F(HidrawProgramTest, AnInaccessibleNodeIsGrantedByTheGrantCommandOrTheClient) {
  for (const bool byClient : {false, true}) {
    SCOPED_TRACE(byClient ? "client" : "command line");
    ASSERT_TRUE(Start({"--inaccessible"}));
    EXPECT_EQ(ModeOf(root / "dev/hidraw0") & 0077, 0u);
    auto state = simulator.Client().Status();
    ASSERT_TRUE(state) << simulator.Client().LastError();
    EXPECT_EQ(state->hidrawNodes, std::vector<std::string>{"hidraw0"});
    EXPECT_FALSE(state->accessible);
    if (byClient) {
      ASSERT_TRUE(simulator.Client().Grant()) << simulator.Client().LastError();
    } else {
      ASSERT_EQ(Run({"grant"}), 0);
    }
    EXPECT_EQ(ModeOf(root / "dev/hidraw0"), 0666u);
    state = simulator.Client().Status();
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->accessible);
    EXPECT_EQ(simulator.Terminate(), 0);
  }
}

TEST_F(HidrawProgramTest, DriversOnTheWireSeeNoDeviceAndWireOnlyCommandsAreRefused) {
  ASSERT_TRUE(Start({}));
  const runtime::FileDescriptor wire = devicesim::ConnectToSocket(simulator.SocketPath());
  ASSERT_TRUE(wire.Valid());
  ASSERT_TRUE(devicesim::SendAll(wire.Get(),
                                 "{\"hello\":\"driver\",\"protocol\":1,\"pid\":1}\n"
                                 "{\"seq\":1,\"op\":\"connected\",\"groups\":0}\n"
                                 "{\"seq\":2,\"op\":\"info\",\"item\":\"name\"}\n",
                                 kGuard));
  devicesim::LineReader reader;
  std::vector<std::string> lines;
  while (lines.size() < 3) {
    pollfd ready{wire.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, static_cast<int>(kGuard.count())), 1);
    char buffer[4096];
    const ssize_t got = ::recv(wire.Get(), buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    reader.Feed(buffer, static_cast<std::size_t>(got), lines);
  }
  devicesim::WireCodec codec;
  EXPECT_EQ(devicesim::BoolMember(codec.Parse(lines[0]).value_or(Json::Value()), "plugged"), false);
  EXPECT_EQ(devicesim::UIntMember(codec.Parse(lines[1]).value_or(Json::Value()), "result"), 622u);
  EXPECT_EQ(devicesim::UIntMember(codec.Parse(lines[2]).value_or(Json::Value()), "result"), 621u);

  for (const std::vector<std::string>& command :
       std::vector<std::vector<std::string>>{{"barcode", "1"}, {"audio", "0"}, {"fail", "621"}}) {
    SCOPED_TRACE(testing::PrintToString(command));
    const auto run = simulator.Run(command);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("not for a byte-level device"), std::string::npos) << run.errors;
  }
  struct Refusal {
    std::vector<std::string> arguments;
    const char* message;
  };
  for (const Refusal& c : std::vector<Refusal>{
           {{"--inaccessible"}, "give --hidraw-root too"},
           {{"--hidraw-root", root.string(), "--model", "TalkWandIII-NS"}, "model is its code"},
           {{"--hidraw-root", root.string(), "--configuration", "32"}, "has none"},
           {{"--hidraw-root", root.string(), "--gamepad-report-id", "0"}, "1 to 255"},
           {{"send", "80", "zz"}, "hexadecimal"},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const auto run = simulator.Run(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find(c.message), std::string::npos) << run.errors;
  }
}

}  // namespace
