#include "vexacontroldrv/DeviceListing.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "BackendFactory.h"
#include "devicesim_protocol/LineReader.h"
#include "devicesim_protocol/Protocol.h"
#include "devicesim_protocol/UnixSocket.h"
#include "devicesim_protocol/WireCodec.h"
#include "hidraw/AccessHint.h"
#include "hidraw/Catalogue.h"
#include "hidraw/HandMicrophone.h"
#include "hidraw/HidrawDevice.h"
#include "hidraw/HidrawRoot.h"
#include "hidraw/NodeOpening.h"
#include "hidraw/ReportDescriptor.h"
#include "hidraw/SysfsDiscovery.h"
#include "runtime/SystemError.h"

namespace {

using namespace std::chrono_literals;
namespace hidraw = vexa::hidraw;

// Each identification command gets this long for its answer, as at attach.
constexpr auto kAnswerTimeout = 500ms;
constexpr auto kWriteTimeout = 500ms;
constexpr auto kWelcomeTimeout = 1500ms;
// hidraw hands out one report per read, at most this long here.
constexpr std::size_t kReadBuffer = 64;
constexpr std::uint16_t kUsbBus = 0x0003;

std::string Hex4(std::uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value & 0xFFFF));
  return text;
}

// bcdDevice as the version it encodes: 0x0143 is 1.43.
std::string BcdVersion(std::uint16_t bcd) {
  char text[12];
  std::snprintf(text, sizeof text, "%x.%02x", static_cast<unsigned>(bcd >> 8), static_cast<unsigned>(bcd & 0xFF));
  return text;
}

// What the simulator says, fit for a terminal: no control characters.
std::string Printable(std::string text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      c = '?';
    }
  }
  return text;
}

std::string CollectionName(const std::optional<hidraw::Collection>& collection) {
  if (!collection) {
    return "no readable report descriptor";
  }
  if (*collection == hidraw::kCommandCollection) {
    return "command interface";
  }
  if (*collection == hidraw::kGamepadCollection) {
    return "gamepad interface";
  }
  return "interface " + Hex4(collection->usagePage) + "/" + Hex4(collection->usage);
}

// The interface the driver takes the node for (the backend's own choice by collection), else the
// first one its descriptor names.
std::optional<hidraw::Collection> NodeCollection(const hidraw::CatalogueEntry& entry,
                                                 const hidraw::HidrawNodeInfo& node) {
  const auto summary = hidraw::ReadReportDescriptor(node.reportDescriptor);
  if (!summary) {
    return std::nullopt;
  }
  if (const auto role = hidraw::RoleOf(entry.family, *summary)) {
    return *role == hidraw::NodeRole::Command ? hidraw::kCommandCollection : hidraw::kGamepadCollection;
  }
  if (summary->collections.empty()) {
    return std::nullopt;
  }
  return summary->collections.front();
}

bool WriteCommand(int fd, const hidraw::CommandBuffer& command) {
  const auto deadline = std::chrono::steady_clock::now() + kWriteTimeout;
  for (;;) {
    const ssize_t written = ::write(fd, command.data(), command.size());
    if (written == static_cast<ssize_t>(command.size())) {
      return true;
    }
    if (written >= 0 || (errno != EAGAIN && errno != EINTR)) {
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd room{fd, POLLOUT, 0};
    if (left.count() <= 0 || ::poll(&room, 1, static_cast<int>(left.count())) <= 0) {
      return false;
    }
  }
}

// Runs identification on an opened command interface, as the driver does at attach: each pending
// command written, its answer awaited (reports of other kinds skipped), given up on a timeout.
std::uint32_t Identify(int fd) {
  hidraw::Identification identification;
  while (const auto command = identification.Pending()) {
    if (!WriteCommand(fd, hidraw::CommandReport(*command))) {
      identification.GiveUp();
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    bool answered = false;
    while (!answered) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      std::array<std::uint8_t, kReadBuffer> report{};
      const ssize_t got = ::read(fd, report.data(), report.size());
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      if (got <= 0) {
        break;  // the device went away
      }
      identification.Answer(std::span<const std::uint8_t>(report.data(), static_cast<std::size_t>(got)));
      answered = identification.Done() || identification.Pending() != command;
    }
    if (!answered) {
      identification.GiveUp();
    }
  }
  return identification.Code();
}

// One physical device of the catalogue: its hidraw nodes, in node order.
struct FoundDevice {
  const hidraw::CatalogueEntry* entry = nullptr;
  std::vector<hidraw::HidrawNodeInfo> nodes;
};

// Describes one device; true when it can be used: every interface its family needs is there and
// opens.
bool ListHidrawDevice(const FoundDevice& device, std::string& report) {
  const hidraw::HidrawNodeInfo& first = device.nodes.front();
  report += std::string(device.entry->what) + " " + Hex4(first.vendor) + ":" + Hex4(first.product) + ", serial " +
            (first.serial.empty() ? std::string("none") : first.serial) + ", firmware " + BcdVersion(first.bcdDevice) +
            "\n";
  const auto needed = hidraw::CollectionsOf(device.entry->family);
  std::vector<bool> found(needed.size(), false);
  bool usable = true;
  bool denied = false;
  std::optional<std::uint32_t> code;
  for (const auto& node : device.nodes) {
    const auto collection = NodeCollection(*device.entry, node);
    report += "  " + node.node + ": " + CollectionName(collection);
    std::size_t index = needed.size();
    for (std::size_t i = 0; i < needed.size(); ++i) {
      if (collection && *collection == needed[i] && !found[i]) {
        index = i;
      }
    }
    if (index == needed.size()) {
      // Only the interfaces the driver works are opened.
      report += ", not used\n";
      continue;
    }
    found[index] = true;
    const hidraw::OpenedNode opened = hidraw::OpenHidrawNode(node.node);
    if (opened.error != 0) {
      report += ", cannot be opened: " + runtime::SystemErrorText(opened.error) + "\n";
      usable = false;
      denied = denied || opened.error == EACCES;
      continue;
    }
    report += ", can be opened\n";
    if (needed[index] == hidraw::kCommandCollection) {
      code = Identify(opened.fd.Get());
    }
  }
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (!found[i]) {
      report += "  no node with the " + CollectionName(needed[i]) + "\n";
      usable = false;
    }
  }
  if (denied) {
    report += "  To use dictation devices, install their access rule once with this command: " +
              hidraw::AccessRuleInstallCommand() + "\n";
  }
  if (code) {
    report += *code == 0 ? std::string("  identification: no answer, the model is unknown\n")
                         : "  identification: device code " + std::to_string(*code) + ", name " +
                               hidraw::NameForCode(*code) + "\n";
  }
  report += usable ? "  can be used\n" : "  cannot be used\n";
  return usable;
}

int ListHidraw(std::string& report) {
  const std::string root = hidraw::HidrawRoot();
  report += "backend: hidraw";
  report += root.empty() ? std::string("\n")
                         : std::string(" (") + hidraw::kHidrawRootEnvironmentVariable + "=" + root +
                               ": sysfs and device nodes under it)\n";
  // Grouped by USB device: the two interfaces of a gamepad-mode microphone are one device.
  std::vector<FoundDevice> devices;
  std::map<std::string, std::size_t> byUsbDevice;
  std::size_t others = 0;
  for (auto& node : hidraw::ScanHidrawNodes(root)) {
    const hidraw::CatalogueEntry* entry =
        node.bus == kUsbBus ? hidraw::FindInCatalogue(node.vendor, node.product) : nullptr;
    if (entry == nullptr) {
      ++others;
      continue;
    }
    const std::string key = node.usbDevice.empty() ? node.hidFolder : node.usbDevice;
    const auto [place, added] = byUsbDevice.try_emplace(key, devices.size());
    if (added) {
      devices.push_back(FoundDevice{entry, {}});
    }
    devices[place->second].nodes.push_back(std::move(node));
  }
  int usable = 0;
  for (const auto& device : devices) {
    usable += ListHidrawDevice(device, report) ? 1 : 0;
  }
  if (others > 0) {
    report += std::to_string(others) + (others == 1 ? " other hidraw node is" : " other hidraw nodes are") +
              " no dictation device and not opened\n";
  }
  if (devices.empty()) {
    report += "no dictation device found\n";
  } else {
    report += std::to_string(usable) + " of " + std::to_string(devices.size()) + " dictation device" +
              (devices.size() == 1 ? "" : "s") + " can be used\n";
  }
  return usable;
}

// The welcome the simulator sends a driver; nullopt when none came in time.
std::optional<Json::Value> Welcome(const std::string& socketPath, int& error) {
  const runtime::FileDescriptor socket = devicesim::ConnectToSocket(socketPath);
  if (!socket.Valid()) {
    error = errno;
    return std::nullopt;
  }
  devicesim::WireCodec codec;
  Json::Value hello(Json::objectValue);
  hello["hello"] = devicesim::kRoleDriver;
  hello["protocol"] = devicesim::kProtocolVersion;
  hello["pid"] = static_cast<Json::Int64>(::getpid());
  if (!devicesim::SendAll(socket.Get(), codec.Render(hello), kWriteTimeout)) {
    error = errno;
    return std::nullopt;
  }
  devicesim::LineReader reader;
  std::vector<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + kWelcomeTimeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{socket.Get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      error = ETIMEDOUT;
      return std::nullopt;
    }
    char buffer[4096];
    const ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (got <= 0) {
      error = got == 0 ? ECONNRESET : errno;
      return std::nullopt;
    }
    reader.Feed(buffer, static_cast<std::size_t>(got), lines);
    for (const auto& line : lines) {
      auto message = codec.Parse(line);
      if (message && devicesim::UIntMember(*message, "welcome")) {
        return message;
      }
    }
    lines.clear();
  }
}

int ListSimulator(std::string& report) {
  const std::string socketPath = devicesim::DefaultSocketPath();
  report += "backend: simulator at " + socketPath + "\n";
  int error = 0;
  const auto welcome = Welcome(socketPath, error);
  if (!welcome) {
    report += "no simulator answers there: " + runtime::SystemErrorText(error) + "\n";
    return 0;
  }
  if (!devicesim::BoolMember(*welcome, "plugged").value_or(false)) {
    report += "the simulator has no device plugged in\n";
    return 0;
  }
  std::string line = "simulated device";
  if (const Json::Value* device = devicesim::ObjectMember(*welcome, "device")) {
    if (const auto model = devicesim::TextMember(*device, "model")) {
      line += " " + Printable(*model);
    }
    const auto vendor = devicesim::UIntMember(*device, "vendor");
    const auto product = devicesim::UIntMember(*device, "product");
    if (vendor && product) {
      // As the simulator's own options give them.
      char vendorText[16];
      std::snprintf(vendorText, sizeof vendorText, "0x%X", static_cast<unsigned>(*vendor));
      line += std::string(", vendor ") + vendorText + ", product " + std::to_string(*product);
    }
    if (const auto firmware = devicesim::UIntMember(*device, "firmware")) {
      line += ", firmware " + std::to_string(*firmware);
    }
    if (const auto serial = devicesim::TextMember(*device, "serial")) {
      line += ", serial " + Printable(*serial);
    }
  }
  if (const auto source = devicesim::WordMember(*welcome, "source")) {
    line += ", source " + std::to_string(*source);
  }
  report += line + "\n  can be used\n";
  return 1;
}

}  // namespace

int ListControlDevices(std::string& report) {
  try {
    return vexa::ChosenBackend() == vexa::BackendChoice::Simulator ? ListSimulator(report) : ListHidraw(report);
  } catch (const std::exception& failure) {
    try {
      report += std::string("the devices could not be listed: ") + failure.what() + "\n";
    } catch (...) {  // out of memory: the count says enough
    }
  } catch (...) {
  }
  return 0;
}
