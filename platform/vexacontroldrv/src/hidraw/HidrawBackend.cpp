#include "hidraw/HidrawBackend.h"

#include <poll.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "hidraw/AccessHint.h"
#include "hidraw/Catalogue.h"
#include "hidraw/CommandWriter.h"
#include "hidraw/DeviceFolderWatch.h"
#include "hidraw/HidrawDevice.h"
#include "hidraw/Leds.h"
#include "hidraw/NodeOpening.h"
#include "hidraw/ReportDescriptor.h"
#include "hidraw/SysfsDiscovery.h"
#include "runtime/ErrorBoundary.h"
#include "shared/DeviceEvents.h"
#include "shared/DeviceGroups.h"
#include "shared/DeviceRecord.h"
#include "shared/EventLoop.h"
#include "vexacontroldrv/VexaControlDevice.h"

namespace vexa {

namespace {

using Clock = std::chrono::steady_clock;
using hidraw::HidrawDevice;

constexpr std::uint16_t kBusUsb = 3;
// hidraw hands out one whole report per read; none of the catalogue's is longer.
constexpr std::size_t kReportBufferSize = 64;
// Reads of one node per wake-up: far more than the kernel's queue of 64 reports, and a bound on
// what a device that never stops talking can take of the thread (poll wakes again at once).
constexpr int kMaxReadsPerWake = 1024;

// A device as the callers see it: published once its identification ended.
struct Attached {
  std::uint64_t id = 0;
  DeviceRecord record;
  hidraw::Family family = hidraw::Family::HandMicrophone;
  std::shared_ptr<hidraw::CommandWriter> writer;  // null: no command node open
};

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The id in front of the input reports of a node whose descriptor uses report ids.
std::optional<std::uint8_t> InputReportId(const hidraw::ReportDescriptorSummary& descriptor) {
  if (!descriptor.usesReportIds) {
    return std::nullopt;
  }
  for (const hidraw::ReportInfo& report : descriptor.reports) {
    if (report.inputBits > 0) {
      return report.id;
    }
  }
  return std::nullopt;
}

}  // namespace

struct HidrawBackend::Core : std::enable_shared_from_this<Core> {
  Core(std::string rootFolder, runtime::HWND callback) : root(std::move(rootFolder)), events(callback) {}

  const std::string root;
  const DeviceEvents events;
  EventLoop loop;
  hidraw::DeviceFolderWatch watch;

  // The loop's thread only (and Start() before the thread runs).
  std::vector<std::unique_ptr<HidrawDevice>> devices;  // in the order they were found
  std::map<std::uint64_t, std::shared_ptr<hidraw::CommandWriter>> deviceWriters;
  // Nodes that gave EACCES, told on standard error once; like every node not open, they are tried
  // again when their attributes change (udev's ACL arriving).
  std::set<std::string> hinted;
  std::set<std::string> retired;  // nodes of a device that went: not opened again until re-created
  std::uint64_t nextId = 1;
  bool presentAtOpen = true;  // while Start() finds what is there: no arrivals

  // Shared with the callers.
  std::mutex mutex;
  std::vector<Attached> attached;                               // published, in the order they were found
  std::vector<std::shared_ptr<hidraw::CommandWriter>> writers;  // all running, for Stop()
  std::uint32_t configuration = 0;
  bool active = false;
  bool preferred = false;

  // --- the loop's side ---

  HidrawDevice* Find(std::uint64_t id) {
    const auto found = std::find_if(devices.begin(), devices.end(), [id](const auto& d) { return d->Id() == id; });
    return found != devices.end() ? found->get() : nullptr;
  }

  HidrawDevice* FindByNode(const std::string& name) {
    const auto found =
        std::find_if(devices.begin(), devices.end(), [&name](const auto& d) { return d->FindNode(name) != nullptr; });
    return found != devices.end() ? found->get() : nullptr;
  }

  void Scan() {
    for (const hidraw::HidrawNodeInfo& info : hidraw::ScanHidrawNodes(root)) {
      Consider(info);
    }
  }

  // A node sysfs shows: opened when it is a node of a catalogue device that the device's family
  // uses, and not open yet.
  void Consider(const hidraw::HidrawNodeInfo& info) {
    if (info.bus != kBusUsb || info.usbDevice.empty()) {
      return;
    }
    if (HidrawDevice* holder = FindByNode(info.name)) {
      if (holder->FindNode(info.name)->hidFolder == info.hidFolder) {
        return;  // open already
      }
      // The name is a new device's now: the old one went before its end was read.
      Remove(holder->Id());
    }
    const hidraw::CatalogueEntry* entry = hidraw::FindInCatalogue(info.vendor, info.product);
    if (entry == nullptr) {
      return;
    }
    const auto descriptor = hidraw::ReadReportDescriptor(info.reportDescriptor);
    if (!descriptor) {
      return;
    }
    const auto role = hidraw::RoleOf(entry->family, *descriptor);
    if (!role) {
      return;
    }
    const auto inputReportId = InputReportId(*descriptor);
    if (role == hidraw::NodeRole::Buttons && descriptor->usesReportIds && !inputReportId) {
      return;  // no input report: nothing to read
    }
    // The interfaces of one USB device are one device, whatever they are.
    auto sibling = std::find_if(devices.begin(), devices.end(),
                                [&info](const auto& d) { return d->UsbDevice() == info.usbDevice; });
    if (sibling != devices.end() && (*sibling)->HasRole(*role)) {
      if (StillThere(**sibling)) {
        return;  // a second node of one kind is none of ours
      }
      // A device plugged in again at the same port before the old one's end was read.
      Remove((*sibling)->Id());
      sibling = devices.end();
    }

    hidraw::OpenedNode opened = hidraw::OpenHidrawNode(info.node);
    if (!opened.fd.Valid()) {
      if (opened.error == EACCES || opened.error == EPERM) {
        if (hinted.insert(info.name).second) {
          std::fprintf(stderr, "%s\n", hidraw::AccessHint(info.node, *entry).c_str());
        }
      }
      return;
    }

    HidrawDevice* device = nullptr;
    if (sibling != devices.end()) {
      device = sibling->get();
    } else {
      devices.push_back(std::make_unique<HidrawDevice>(nextId++, *entry, info, Clock::now()));
      device = devices.back().get();
    }
    auto fd = std::make_shared<runtime::FileDescriptor>(std::move(opened.fd));
    const std::uint64_t id = device->Id();
    loop.Watch(fd->Get(), POLLIN, [self = shared_from_this(), id, name = info.name](short revents) {
      self->NodeReady(id, name, revents);
    });
    if (role == hidraw::NodeRole::Command) {
      // Without a writer the device still gives its buttons; commands to it fail.
      if (auto writer = hidraw::CommandWriter::Start(fd)) {
        deviceWriters[id] = writer;
        std::lock_guard lock(mutex);
        writers.push_back(writer);
        for (Attached& published : attached) {
          if (published.id == id) {
            published.writer = writer;
          }
        }
      }
    }
    device->AddNode({info.name, info.hidFolder, std::move(fd), *role,
                     role == hidraw::NodeRole::Buttons ? inputReportId : std::nullopt});
    Apply(*device, device->Advance(Clock::now()));
  }

  // Whether every node of the device is still in sysfs, as the same USB device's.
  bool StillThere(const HidrawDevice& device) const {
    return std::all_of(device.Nodes().begin(), device.Nodes().end(), [this, &device](const HidrawDevice::Node& node) {
      const auto info = hidraw::ReadHidrawNode(root, node.name);
      return info && info->hidFolder == node.hidFolder && info->usbDevice == device.UsbDevice();
    });
  }

  void Reconsider(const std::string& name) {
    if (const auto info = hidraw::ReadHidrawNode(root, name)) {
      Consider(*info);
    }
  }

  void WatchReady() {
    for (const hidraw::DeviceFolderWatch::Change& change : watch.TakeChanges()) {
      using Kind = hidraw::DeviceFolderWatch::Change::Kind;
      switch (change.kind) {
        case Kind::Created:
          retired.erase(change.name);
          Reconsider(change.name);
          break;
        case Kind::AttributesChanged:
          // udev's ACL on a node that was refused, or any other change; a node open already stays.
          if (retired.count(change.name) == 0) {
            Reconsider(change.name);
          }
          break;
        case Kind::Deleted:
          retired.erase(change.name);
          hinted.erase(change.name);
          if (HidrawDevice* device = FindByNode(change.name)) {
            Remove(device->Id());
          }
          break;
      }
    }
    if (watch.TakeOverflow()) {
      Rescan();
    }
    if (!watch.Active()) {
      loop.Unwatch(watch.Descriptor());  // the folder itself went: nothing more will come
    }
  }

  // Changes were lost: what sysfs shows now is all there is.
  void Rescan() {
    const std::vector<hidraw::HidrawNodeInfo> present = hidraw::ScanHidrawNodes(root);
    std::vector<std::uint64_t> gone;
    for (const auto& device : devices) {
      for (const HidrawDevice::Node& node : device->Nodes()) {
        if (std::none_of(present.begin(), present.end(), [&node](const hidraw::HidrawNodeInfo& info) {
              return info.name == node.name && info.hidFolder == node.hidFolder;
            })) {
          gone.push_back(device->Id());
          break;
        }
      }
    }
    for (const std::uint64_t id : gone) {
      Remove(id);
    }
    for (const hidraw::HidrawNodeInfo& info : present) {
      if (retired.count(info.name) == 0) {
        Consider(info);
      }
    }
  }

  // Drains the node: every report queued now is handled, in order, before poll() sleeps again.
  void NodeReady(std::uint64_t id, const std::string& name, short revents) {
    HidrawDevice* device = Find(id);
    const HidrawDevice::Node* node = device != nullptr ? device->FindNode(name) : nullptr;
    if (node == nullptr) {
      return;
    }
    const std::shared_ptr<runtime::FileDescriptor> fd = node->fd;
    const hidraw::NodeRole role = node->role;
    bool gone = false;
    bool drained = false;
    std::array<std::uint8_t, kReportBufferSize> buffer{};
    for (int reads = 0; reads < kMaxReadsPerWake && !gone && !drained; ++reads) {
      const ssize_t got = ::read(fd->Get(), buffer.data(), buffer.size());
      if (got > 0) {
        Apply(*device, device->Report(role, std::span(buffer.data(), static_cast<std::size_t>(got)), Clock::now()));
      } else if (got < 0 && errno == EAGAIN) {
        drained = true;
      } else if (got == 0 || errno != EINTR) {
        // A read of 0 (the peer of a test node closed), EIO or ECONNRESET: the device went away.
        gone = true;
      }
    }
    if (gone || (drained && (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)) {
      Remove(id);
    }
  }

  // Carries out what the device asked for.
  void Apply(HidrawDevice& device, HidrawDevice::Step step) {
    for (const std::uint16_t code : step.codes) {
      events.Button(code, device.Entry().source);
    }
    if (step.write) {
      // Written without waiting: its answer arrives among the reports, or its deadline passes.
      if (const auto writer = deviceWriters.find(device.Id()); writer != deviceWriters.end()) {
        writer->second->Submit(std::vector<std::uint8_t>(step.write->begin(), step.write->end()));
      }
    }
    if (step.identified) {
      Publish(device);
    }
    if (step.write || step.identified) {
      RearmTimer();
    }
  }

  void Publish(const HidrawDevice& device) {
    Attached published;
    published.id = device.Id();
    published.record = device.Record();
    published.family = device.Entry().family;
    if (const auto writer = deviceWriters.find(device.Id()); writer != deviceWriters.end()) {
      published.writer = writer->second;
    }
    {
      // In the order the devices were found, whichever finished identification first.
      std::lock_guard lock(mutex);
      const auto later = std::find_if(attached.begin(), attached.end(),
                                      [&published](const Attached& a) { return a.id > published.id; });
      attached.insert(later, std::move(published));
    }
    if (!presentAtOpen) {
      events.Arrived(device.Entry().source);
    }
  }

  // One removal for the whole device, whichever of its nodes went first.
  void Remove(std::uint64_t id) {
    const auto found = std::find_if(devices.begin(), devices.end(), [id](const auto& d) { return d->Id() == id; });
    if (found == devices.end()) {
      return;
    }
    const std::unique_ptr<HidrawDevice> device = std::move(*found);
    devices.erase(found);
    for (const HidrawDevice::Node& node : device->Nodes()) {
      loop.Unwatch(node.fd->Get());
      retired.insert(node.name);
    }
    std::shared_ptr<hidraw::CommandWriter> writer;
    if (const auto ownWriter = deviceWriters.find(id); ownWriter != deviceWriters.end()) {
      writer = std::move(ownWriter->second);
      deviceWriters.erase(ownWriter);
    }
    bool wasPublished = false;
    {
      std::lock_guard lock(mutex);
      std::erase(writers, writer);
      wasPublished = std::erase_if(attached, [id](const Attached& a) { return a.id == id; }) != 0;
    }
    if (wasPublished && !presentAtOpen) {
      events.Removed(device->Entry().source);
    }
    RearmTimer();
  }

  void ExpireDeadlines(Clock::time_point now) {
    // By index: Apply() publishes, it never adds or removes devices.
    for (std::size_t i = 0; i < devices.size(); ++i) {
      HidrawDevice& device = *devices[i];
      if (device.Deadline() && *device.Deadline() <= now) {
        Apply(device, device.Expire(now));
      }
    }
    RearmTimer();
  }

  void RearmTimer() {
    std::optional<Clock::time_point> earliest;
    for (const auto& device : devices) {
      if (device->Deadline() && (!earliest || *device->Deadline() < *earliest)) {
        earliest = device->Deadline();
      }
    }
    if (earliest) {
      loop.WakeAt(*earliest, [self = shared_from_this()] { self->ExpireDeadlines(Clock::now()); });
    } else {
      loop.CancelWake();
    }
  }

  // Start() itself reads the answers of the devices present, before the thread runs, so that the
  // library's open sees their names at once; what has not answered by deadline is taken as it is.
  void IdentifyPresent(Clock::time_point deadline) {
    for (;;) {
      std::optional<Clock::time_point> next;
      for (const auto& device : devices) {
        if (device->Deadline() && (!next || *device->Deadline() < *next)) {
          next = device->Deadline();
        }
      }
      if (!next) {
        return;
      }
      if (Clock::now() >= deadline) {
        for (std::size_t i = 0; i < devices.size(); ++i) {
          if (devices[i]->Deadline()) {
            Apply(*devices[i], devices[i]->Expire(*devices[i]->Deadline()));
          }
        }
        return;
      }
      std::vector<pollfd> ready;
      std::vector<std::pair<std::uint64_t, std::string>> nodes;
      for (const auto& device : devices) {
        for (const HidrawDevice::Node& node : device->Nodes()) {
          ready.push_back({node.fd->Get(), POLLIN, 0});
          nodes.emplace_back(device->Id(), node.name);
        }
      }
      if (::poll(ready.data(), ready.size(), MillisecondsUntil(std::min(*next, deadline))) < 0 && errno != EINTR) {
        return;
      }
      for (std::size_t i = 0; i < ready.size(); ++i) {
        if (ready[i].revents != 0) {
          NodeReady(nodes[i].first, nodes[i].second, ready[i].revents);
        }
      }
      ExpireDeadlines(Clock::now());
    }
  }

  // --- the callers' side, with mutex held ---

  // Info and status describe the first hand microphone, else the first foot control.
  const Attached* Described() const {
    for (const std::uint32_t group : {kGroupHandMicrophone, kGroupFootControl}) {
      for (const Attached& device : attached) {
        if ((device.record.groups & group) != 0) {
          return &device;
        }
      }
    }
    return attached.empty() ? nullptr : &attached.front();
  }
};

HidrawBackend::HidrawBackend(std::string root, runtime::HWND callback)
    : core_(std::make_shared<Core>(std::move(root), callback)) {}

HidrawBackend::~HidrawBackend() {
  runtime::ContainExceptions("a backend's clean-up must not end the process with an exception", [this] { Stop(); });
}

bool HidrawBackend::Start() {
  if (started_) {
    return false;
  }
  started_ = true;
  Core& core = *core_;
  // Watched before the scan, so that a node appearing in between is not missed; without the
  // folder the devices present still work.
  const bool watching = core.watch.Start(core.root + "/dev");
  core.Scan();
  core.IdentifyPresent(Clock::now() + kPresentIdentificationTimeout);
  core.presentAtOpen = false;
  if (watching) {
    core.loop.Watch(core.watch.Descriptor(), POLLIN, [self = core_](short /*revents*/) { self->WatchReady(); });
  }
  if (!core.loop.Start()) {
    Stop();
    return false;
  }
  return true;
}

void HidrawBackend::Stop() {
  // Also after a start that failed or threw half-way: the handlers the loop holds own the core,
  // and the writers started for the devices found run until told to end.
  if (!started_ || stopped_) {
    return;
  }
  stopped_ = true;
  Core& core = *core_;
  const bool ended = core.loop.Stop(kReaderStopTimeout);
  std::vector<std::shared_ptr<hidraw::CommandWriter>> writers;
  {
    std::lock_guard lock(core.mutex);
    writers.swap(core.writers);
    core.attached.clear();
  }
  // A writer stuck in the kernel is left to end on its own; it owns what it touches.
  const auto deadline = Clock::now() + kWriterStopTimeout;
  for (const auto& writer : writers) {
    writer->Stop(deadline);
  }
  if (ended) {
    core.deviceWriters.clear();
    core.devices.clear();
  }
}

std::uint32_t HidrawBackend::Info(InfoItem item, std::string& text) {
  std::lock_guard lock(core_->mutex);
  const Attached* device = core_->Described();
  if (device == nullptr) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  switch (item) {
    case InfoItem::Barcode:
      return MCIERR_UNSUPPORTED_FUNCTION;  // no barcode text comes over hidraw
    case InfoItem::Name:
      text = device->record.name;
      return MCI_SUCCESS;
    case InfoItem::Firmware:
      text = device->record.firmware;
      return MCI_SUCCESS;
    case InfoItem::Serial:
      text = device->record.serial;
      return MCI_SUCCESS;
  }
  return MCIERR_UNSUPPORTED_FUNCTION;
}

std::uint32_t HidrawBackend::Status(StatusItem item, std::uint32_t& value) {
  std::lock_guard lock(core_->mutex);
  const Attached* device = core_->Described();
  if (device == nullptr) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  switch (item) {
    case StatusItem::Configuration:
      value = core_->configuration;
      return MCI_SUCCESS;
    case StatusItem::Product:
      value = device->record.product;
      return MCI_SUCCESS;
    case StatusItem::Vendor:
      value = device->record.vendor;
      return MCI_SUCCESS;
  }
  return MCIERR_UNSUPPORTED_FUNCTION;
}

std::uint32_t HidrawBackend::Activate() {
  std::lock_guard lock(core_->mutex);
  if (core_->attached.empty()) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  core_->active = true;
  return MCI_SUCCESS;
}

std::uint32_t HidrawBackend::Deactivate() {
  std::lock_guard lock(core_->mutex);
  if (core_->attached.empty()) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  core_->active = false;
  return MCI_SUCCESS;
}

std::uint32_t HidrawBackend::ActivatePrevious() {
  return Activate();
}

std::uint32_t HidrawBackend::ActivatePreferred(bool& activated) {
  std::lock_guard lock(core_->mutex);
  if (core_->attached.empty()) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  activated = core_->preferred;
  if (core_->preferred) {
    core_->active = true;
  }
  return MCI_SUCCESS;
}

std::uint32_t HidrawBackend::SetPreferred(bool preferred) {
  std::lock_guard lock(core_->mutex);
  if (core_->attached.empty()) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  core_->preferred = preferred;
  return MCI_SUCCESS;
}

std::uint32_t HidrawBackend::SetDisplay(std::uint32_t state) {
  struct Target {
    std::shared_ptr<hidraw::CommandWriter> writer;
    std::array<std::uint8_t, 3> fields;
  };
  std::vector<Target> targets;
  bool anyWithLeds = false;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->attached.empty()) {
      return MCIERR_DEVICE_NOT_CONNECTED;
    }
    for (const Attached& device : core_->attached) {
      const auto fields = hidraw::LedFieldsFor(device.family, state);
      if (!fields) {
        continue;  // a foot control has no LEDs
      }
      anyWithLeds = true;
      if (device.writer != nullptr && !device.writer->Silent()) {
        targets.push_back({device.writer, *fields});
      }
    }
  }
  if (!anyWithLeds) {
    return MCI_SUCCESS;
  }
  // Every microphone shows the state; the writes run side by side, within one bound.
  const auto deadline = Clock::now() + hidraw::CommandWriter::kWriteTimeout;
  std::vector<std::shared_ptr<hidraw::CommandWriter::Ticket>> tickets;
  tickets.reserve(targets.size());
  for (const Target& target : targets) {
    const hidraw::CommandBuffer command = hidraw::LedCommandReport(target.fields);
    tickets.push_back(target.writer->Submit(std::vector<std::uint8_t>(command.begin(), command.end())));
  }
  bool written = false;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (tickets[i]->Wait(deadline)) {
      written = true;
    } else {
      targets[i].writer->MarkSilent();
    }
  }
  return written ? MCI_SUCCESS : MCIERR_DEVICE_NOT_CONNECTED;
}

std::uint32_t HidrawBackend::IsConnected(std::uint32_t groups) {
  std::lock_guard lock(core_->mutex);
  const bool found = std::any_of(core_->attached.begin(), core_->attached.end(),
                                 [groups](const Attached& device) { return InGroups(device.record.groups, groups); });
  return found ? MCI_SUCCESS : MCIERR_NO_DEVICE_OF_GROUP;
}

std::uint32_t HidrawBackend::SetConfiguration(std::uint32_t word) {
  std::lock_guard lock(core_->mutex);
  if (core_->attached.empty()) {
    return MCIERR_DEVICE_NOT_CONNECTED;
  }
  core_->configuration = word;
  return MCI_SUCCESS;
}

std::uint32_t HidrawBackend::Remap(std::uint32_t /*code*/) {
  std::lock_guard lock(core_->mutex);
  // The remappable buttons (Smart1, Smart2, Trigger) are on none of the catalogue's devices.
  return core_->attached.empty() ? MCIERR_DEVICE_NOT_CONNECTED : MCIERR_UNSUPPORTED_FUNCTION;
}

std::uint32_t HidrawBackend::SetDirectRecord(bool /*on*/) {
  std::lock_guard lock(core_->mutex);
  // Direct record is a mode of the direct-record groups' devices, and the catalogue has none.
  return core_->attached.empty() ? MCIERR_DEVICE_NOT_CONNECTED : MCIERR_UNSUPPORTED_FUNCTION;
}

}  // namespace vexa
