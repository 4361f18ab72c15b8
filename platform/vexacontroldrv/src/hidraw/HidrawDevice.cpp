#include "hidraw/HidrawDevice.h"

#include <algorithm>
#include <array>
#include <string>

#include "hidraw/FootControl.h"
#include "hidraw/Gamepad.h"

namespace vexa::hidraw {

namespace {

bool HasCollection(const ReportDescriptorSummary& descriptor, const Collection& collection) {
  return std::find(descriptor.collections.begin(), descriptor.collections.end(), collection) !=
         descriptor.collections.end();
}

std::span<const ButtonBit> NodeButtonsOf(Family family) {
  return family == Family::FootControl ? FootControlButtons() : GamepadButtons();
}

}  // namespace

std::optional<NodeRole> RoleOf(Family family, const ReportDescriptorSummary& descriptor) {
  for (const Collection& collection : CollectionsOf(family)) {
    if (!HasCollection(descriptor, collection)) {
      continue;
    }
    if (collection == kCommandCollection) {
      return NodeRole::Command;
    }
    if (collection == kGamepadCollection) {
      return NodeRole::Buttons;
    }
  }
  return std::nullopt;
}

HidrawDevice::HidrawDevice(std::uint64_t id, const CatalogueEntry& entry, const HidrawNodeInfo& info,
                           Clock::time_point now)
    : id_(id),
      entry_(entry),
      usbDevice_(info.usbDevice),
      commandButtons_(HandMicrophoneButtons()),
      nodeButtons_(NodeButtonsOf(entry.family)) {
  record_.firmware = std::to_string(info.bcdDevice);
  record_.serial = info.serial;
  record_.vendor = info.vendor;
  record_.product = info.product;
  record_.groups = entry.groups;
  record_.source = entry.source;
  // Microphones are identified through their command interface. A gamepad-mode microphone may
  // show its gamepad node first; its command node is given as long as one answer would take.
  const auto collections = CollectionsOf(entry.family);
  if (std::find(collections.begin(), collections.end(), kCommandCollection) != collections.end()) {
    deadline_ = now + kAnswerTimeout;
  }
}

const HidrawDevice::Node* HidrawDevice::FindNode(const std::string& name) const {
  const auto found = std::find_if(nodes_.begin(), nodes_.end(), [&name](const Node& n) { return n.name == name; });
  return found != nodes_.end() ? &*found : nullptr;
}

const HidrawDevice::Node* HidrawDevice::CommandNode() const {
  const auto found =
      std::find_if(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.role == NodeRole::Command; });
  return found != nodes_.end() ? &*found : nullptr;
}

bool HidrawDevice::HasRole(NodeRole role) const {
  return std::any_of(nodes_.begin(), nodes_.end(), [role](const Node& n) { return n.role == role; });
}

void HidrawDevice::AddNode(Node node) {
  nodes_.push_back(std::move(node));
}

HidrawDevice::Step HidrawDevice::Advance(Clock::time_point now) {
  Step step;
  if (identified_ || asking_) {
    return step;
  }
  if (!deadline_) {
    // Nothing to ask: a foot control has no command interface.
    return Finish(std::move(step));
  }
  if (CommandNode() != nullptr) {
    AskPending(step, now);
  }
  return step;
}

void HidrawDevice::AskPending(Step& step, Clock::time_point now) {
  const std::optional<std::uint8_t> pending = identification_.Pending();
  if (!pending) {
    return;
  }
  step.write = CommandReport(*pending);
  asking_ = true;
  deadline_ = now + kAnswerTimeout;
}

HidrawDevice::Step HidrawDevice::Report(NodeRole role, std::span<const std::uint8_t> report, Clock::time_point now) {
  Step step;
  if (role == NodeRole::Buttons) {
    const Node* node = nullptr;
    for (const Node& candidate : nodes_) {
      if (candidate.role == NodeRole::Buttons) {
        node = &candidate;
      }
    }
    const bool withId = node != nullptr && node->inputReportId.has_value();
    // Other reports of the interface (an id of another report) carry no buttons.
    if (withId && (report.empty() || report[0] != *node->inputReportId)) {
      return step;
    }
    std::optional<std::uint32_t> mask;
    if (entry_.family == Family::FootControl) {
      mask = FootControlMask(report, withId);
    } else {
      mask = GamepadMask(report, withId);
    }
    if (mask) {
      step.codes = nodeButtons_.Feed(*mask);
    }
    return step;
  }

  std::array<std::uint8_t, 1> pending{};
  std::span<const std::uint8_t> awaited;
  if (asking_ && identification_.Pending()) {
    pending[0] = *identification_.Pending();
    awaited = pending;
  }
  const HandMicrophoneReport classified = ClassifyHandMicrophoneReport(report, awaited);
  switch (classified.kind) {
    case ReportKind::Buttons:
      // In gamepad mode the buttons come from the gamepad node; the command node's are not taken
      // twice.
      if (!ButtonsOnGamepad(entry_.family)) {
        step.codes = commandButtons_.Feed(classified.buttons);
      }
      break;
    case ReportKind::Answer:
      identification_.Answer(classified.bytes);
      asking_ = false;
      if (identification_.Done()) {
        return Finish(std::move(step));
      }
      AskPending(step, now);
      break;
    case ReportKind::Motion:
    case ReportKind::Status:
    case ReportKind::Ignored:
      break;
  }
  return step;
}

HidrawDevice::Step HidrawDevice::Expire(Clock::time_point now) {
  Step step;
  if (identified_ || !deadline_ || now < *deadline_) {
    return step;
  }
  identification_.GiveUp();
  return Finish(std::move(step));
}

HidrawDevice::Step HidrawDevice::Finish(Step step) {
  identified_ = true;
  asking_ = false;
  deadline_.reset();
  const std::uint32_t code = identification_.Code();
  record_.name = NameForCode(code);
  commandButtons_.SetSlider(SliderFor(code));
  step.identified = true;
  return step;
}

}  // namespace vexa::hidraw
