#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hidraw/ButtonEdges.h"
#include "hidraw/Catalogue.h"
#include "hidraw/HandMicrophone.h"
#include "hidraw/ReportDescriptor.h"
#include "hidraw/SysfsDiscovery.h"
#include "runtime/FileDescriptor.h"
#include "shared/DeviceRecord.h"

namespace vexa::hidraw {

// What a node of a device is for.
enum class NodeRole {
  Command,  // the command interface: identification and LEDs (and the buttons of a hand microphone)
  Buttons,  // the gamepad or pedal interface: buttons only
};

// The role a node plays for a device of family, told by its top-level collections; nullopt for a
// node the family does not use (it is never opened).
std::optional<NodeRole> RoleOf(Family family, const ReportDescriptorSummary& descriptor);

// One physical device of the catalogue, as the reader thread keeps it: its nodes (one, or two for
// a gamepad-mode microphone, paired by their USB device), the decoders of its state reports, and
// its identification, which runs once per plug-in. No I/O: the caller reads the nodes, hands the
// reports in and writes the commands this asks for.
class HidrawDevice {
 public:
  using Clock = std::chrono::steady_clock;

  struct Node {
    std::string name;       // "hidraw3"
    std::string hidFolder;  // the kernel numbers HID devices anew at each plug-in: tells a new node of the name
    std::shared_ptr<runtime::FileDescriptor> fd;
    NodeRole role;
    // The report id in front of every input report of a Buttons node; nullopt: none.
    std::optional<std::uint8_t> inputReportId;
  };

  // What a report or a deadline asks of the caller.
  struct Step {
    std::vector<std::uint16_t> codes;    // 0x700 codes to post, in order
    std::optional<CommandBuffer> write;  // a command to write to the command node
    bool identified = false;             // identification has just ended: publish the device
  };

  // How long one identification command may wait for its answer; also how long a gamepad-mode
  // microphone waits for its command node before it is taken without a name.
  static constexpr std::chrono::milliseconds kAnswerTimeout{500};

  // The device as sysfs describes its first node; identification has not begun.
  HidrawDevice(std::uint64_t id, const CatalogueEntry& entry, const HidrawNodeInfo& info, Clock::time_point now);

  std::uint64_t Id() const { return id_; }
  const CatalogueEntry& Entry() const { return entry_; }
  const std::string& UsbDevice() const { return usbDevice_; }
  // Name, firmware, serial, ids, groups and source; the name only once identification ended.
  const DeviceRecord& Record() const { return record_; }

  const std::vector<Node>& Nodes() const { return nodes_; }
  const Node* FindNode(const std::string& name) const;
  const Node* CommandNode() const;
  bool HasRole(NodeRole role) const;
  void AddNode(Node node);

  // Identification is over (answered, given up, or not needed): the device may be published.
  bool Identified() const { return identified_; }
  // Moves identification on after a node was added (or at once for a device without a command
  // interface): asks for the first command once the command node is there.
  Step Advance(Clock::time_point now);
  // One report read from one of the device's nodes.
  Step Report(NodeRole role, std::span<const std::uint8_t> report, Clock::time_point now);
  // When Expire() must be called next; nullopt while nothing waits.
  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // The pending answer (or the command node) did not come in time.
  Step Expire(Clock::time_point now);

 private:
  Step Finish(Step step);
  void AskPending(Step& step, Clock::time_point now);

  const std::uint64_t id_;
  const CatalogueEntry& entry_;
  const std::string usbDevice_;
  DeviceRecord record_;
  std::vector<Node> nodes_;
  ButtonEdges commandButtons_;  // the 0x80 reports of a hand microphone
  ButtonEdges nodeButtons_;     // the gamepad or pedal node
  Identification identification_;
  bool identified_ = false;
  bool asking_ = false;  // a command was written and its answer is awaited
  std::optional<Clock::time_point> deadline_;
};

}  // namespace vexa::hidraw
