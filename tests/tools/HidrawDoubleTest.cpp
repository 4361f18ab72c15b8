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

#include "Eventually.h"
#include "TempFolder.h"
#include "devicesim/HidrawDeviceModel.h"
#include "devicesim/HidrawDevicePlayer.h"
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
const std::vector<IdentificationCase> kIdentificationCases{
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

INSTANTIATE_TEST_SUITE_P(KnownDevices, HidrawPlayerIdentificationTest, ::testing::ValuesIn(kIdentificationCases),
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

}  // namespace
