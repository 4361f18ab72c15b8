#include "devicesim/HidrawDevicePlayer.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "devicesim/ButtonNames.h"
#include "runtime/StopEvent.h"

namespace devicesim {

namespace {

constexpr std::uint64_t kTimerKey = 1;
// hidraw hands out one whole report per read and takes one per write; anything longer than this
// is no report of these devices.
constexpr std::size_t kMostWriteBytes = 4096;
// Writes handled per opener and round, so that one flooding opener cannot starve the others.
constexpr int kWritesPerRound = 64;
constexpr std::uint8_t kSetLeds = 0x02;
constexpr std::uint8_t kSetEventMode = 0x0D;
constexpr std::uint8_t kGetEventMode = 0x8D;
constexpr std::uint8_t kButtonReport = 0x80;
constexpr std::uint8_t kBrowserMode = 2;

// Some devices send Stop, Play and Record under a second pair of codes; they are the same buttons.
std::uint16_t FirstCode(std::uint16_t code) {
  return code >= 24 && code <= 29 ? static_cast<std::uint16_t>(code - 22) : code;
}

std::uint8_t ModeOfProduct(std::uint16_t product) {
  return FamilyOfProduct(product) == HidrawFamily::GamepadModeMicrophone ? kBrowserMode : 0;
}

std::string ProductText(std::uint16_t product) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(product));
  return text;
}

}  // namespace

HidrawDevicePlayer::HidrawDevicePlayer(std::string root, HidrawDeviceModel model, Print print)
    : tree_(std::move(root)),
      model_(std::move(model)),
      family_(FamilyOfProduct(model_.product)),
      print_(std::move(print)),
      events_(::epoll_create1(EPOLL_CLOEXEC)),
      timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)),
      eventMode_(ModeOfProduct(model_.product)) {
  if (!events_.Valid() || !timer_.Valid()) {
    throw std::system_error(errno, std::generic_category(), "epoll or timerfd");
  }
  Watch(timer_.Get(), kTimerKey);
}

HidrawDevicePlayer::~HidrawDevicePlayer() {
  Stop();
  const std::lock_guard lock(mutex_);
  try {
    UnplugLocked();
  } catch (...) {  // the tree's own destructor removes what is left
  }
}

bool HidrawDevicePlayer::Start() {
  if (thread_.joinable()) {
    return false;
  }
  thread_ = std::jthread([this](const std::stop_token& stop) noexcept { Loop(stop); });
  return true;
}

void HidrawDevicePlayer::Stop() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void HidrawDevicePlayer::Loop(const std::stop_token& stop) noexcept {
  try {
    const runtime::StopEvent stopped(stop);
    if (!stopped.Valid()) {
      return;
    }
    std::array<pollfd, 2> ready{{{events_.Get(), POLLIN, 0}, {stopped.Fd(), POLLIN, 0}}};
    while (!stop.stop_requested()) {
      if (::poll(ready.data(), ready.size(), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      if (ready[1].revents != 0) {
        return;
      }
      Process();
    }
  } catch (const std::exception& exception) {
    PrintLocked(std::string("hidraw player stopped: ") + exception.what());
  } catch (...) {
    PrintLocked("hidraw player stopped");
  }
}

void HidrawDevicePlayer::Watch(int fd, std::uint64_t key) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = key;
  if (::epoll_ctl(events_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) {
    throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }
}

void HidrawDevicePlayer::Process() {
  std::array<epoll_event, 32> ready{};
  const std::lock_guard lock(mutex_);
  const int count = ::epoll_wait(events_.Get(), ready.data(), static_cast<int>(ready.size()), 0);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t key = ready[static_cast<std::size_t>(i)].data.u64;
    if (key == kTimerKey) {
      std::uint64_t expirations = 0;
      [[maybe_unused]] const ssize_t got = ::read(timer_.Get(), &expirations, sizeof expirations);
      FlushDueAnswersLocked();
      continue;
    }
    // A key whose connection went earlier in this round finds nothing: keys are never reused.
    for (Node& node : nodes_) {
      if (node.listenerKey == key) {
        AcceptLocked(node);
        break;
      }
      if (node.openers.contains(key)) {
        ReadLocked(node, key);
        break;
      }
    }
  }
}

void HidrawDevicePlayer::AcceptLocked(Node& node) {
  for (;;) {
    runtime::FileDescriptor socket(::accept4(node.listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!socket.Valid()) {
      return;  // nobody else waiting
    }
    const std::uint64_t key = nextKey_++;
    Watch(socket.Get(), key);
    node.openers.emplace(key, Opener{std::move(socket)});
    PrintLocked(node.name + " opened (" + std::to_string(node.openers.size()) + " open)");
    if (node.buttons && stateReportOnOpen_) {
      SendStateLocked(node, key);
    }
    openersChanged_.notify_all();
  }
}

void HidrawDevicePlayer::ReadLocked(Node& node, std::uint64_t key) {
  for (int round = 0; round < kWritesPerRound; ++round) {
    const auto found = node.openers.find(key);
    if (found == node.openers.end()) {
      return;
    }
    std::array<std::uint8_t, kMostWriteBytes> buffer{};
    const ssize_t got = ::recv(found->second.socket.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      return;
    }
    if (got <= 0) {
      // An opener closing is nothing to the device.
      node.openers.erase(found);
      PrintLocked(node.name + " closed (" + std::to_string(node.openers.size()) + " open)");
      openersChanged_.notify_all();
      return;
    }
    HandleWriteLocked(node, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
  }
}

void HidrawDevicePlayer::HandleWriteLocked(const Node& node, std::span<const std::uint8_t> bytes) {
  ++writes_;
  lastWrite_.assign(bytes.begin(), bytes.end());
  if (!node.command) {
    PrintLocked(node.name + ": write " + HexBytes(bytes) + " ignored (no output reports)");
    return;
  }
  // hidraw takes at least the report id and one byte; these interfaces have no report ids.
  if (bytes.size() < 2) {
    PrintLocked(node.name + ": write " + HexBytes(bytes) + " ignored (shorter than a report id and one byte)");
    return;
  }
  if (bytes[0] != 0x00) {
    PrintLocked(node.name + ": write " + HexBytes(bytes) + " ignored (not report id 0)");
    return;
  }
  // The 9-byte command layout after the report id; a short write leaves the rest zero.
  CommandReport command{};
  std::copy_n(bytes.begin() + 1, std::min(bytes.size() - 1, command.size()), command.begin());
  const std::uint8_t code = command[0];
  if (code == kSetLeds) {
    leds_ = std::array<std::uint8_t, 3>{command[6], command[7], command[8]};
    PrintLocked("led " + HexBytes(*leds_));
  } else if (code == kSetEventMode) {
    eventMode_ = command[8];
    PrintLocked("event mode " + std::to_string(eventMode_));
  } else if (code == kGetEventMode) {
    CommandReport answer{};
    answer[0] = kGetEventMode;
    answer[8] = eventMode_;
    AnswerLocked(answer);
  } else if (IsIdentificationCommand(code)) {
    const auto answer = IdentificationAnswer(model_.code, code);
    if (neverAnswerIdentification_) {
      PrintLocked("command " + HexBytes(command) + " not answered (identification answers are off)");
    } else if (!answer) {
      PrintLocked("command " + HexBytes(command) + " not answered (unknown to a " + ModelName(model_.code) + ")");
    } else {
      AnswerLocked(*answer);
    }
  } else {
    PrintLocked("command " + HexBytes(command) + " ignored");
  }
}

void HidrawDevicePlayer::AnswerLocked(const CommandReport& report) {
  if (answerDelay_.count() == 0) {
    if (Node* node = CommandNodeLocked()) {
      SendLocked(*node, report);
    }
    return;
  }
  delayed_.push_back({std::chrono::steady_clock::now() + answerDelay_, report});
  ArmTimerLocked();
}

void HidrawDevicePlayer::FlushDueAnswersLocked() {
  const auto now = std::chrono::steady_clock::now();
  while (!delayed_.empty() && delayed_.front().due <= now) {
    const CommandReport report = delayed_.front().report;
    delayed_.pop_front();
    if (Node* node = CommandNodeLocked()) {
      SendLocked(*node, report);
    }
  }
  ArmTimerLocked();
}

void HidrawDevicePlayer::ArmTimerLocked() {
  itimerspec when{};
  if (!delayed_.empty()) {
    // Answers queue in order of their commands, all with the same delay: the front is due first.
    const auto left = std::max(std::chrono::nanoseconds(1), delayed_.front().due - std::chrono::steady_clock::now());
    when.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(left.count() % 1000000000);
  }
  ::timerfd_settime(timer_.Get(), 0, &when, nullptr);
}

void HidrawDevicePlayer::SendLocked(Node& node, std::span<const std::uint8_t> report) {
  ++reportsSent_;
  PrintLocked("report " + HexBytes(report) + (nodes_.size() > 1 ? " on " + node.name : ""));
  for (auto it = node.openers.begin(); it != node.openers.end();) {
    const ssize_t sent = ::send(it->second.socket.Get(), report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      ++it;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ++reportsDropped_;  // a full queue drops the new report, as hidraw does
      ++it;
    } else {
      it = node.openers.erase(it);  // the opener went away
      openersChanged_.notify_all();
    }
  }
}

std::vector<std::uint8_t> HidrawDevicePlayer::StateReportLocked() const {
  const auto low = static_cast<std::uint8_t>(mask_ & 0xFF);
  const auto high = static_cast<std::uint8_t>(mask_ >> 8);
  switch (family_) {
    case HidrawFamily::HandMicrophone:
      return {kButtonReport, 0, 0, 0, 0, 0, 0, low, high};
    case HidrawFamily::GamepadModeMicrophone:
      if (model_.gamepadReportId != 0) {
        return {model_.gamepadReportId, low, high};
      }
      return {low, high};
    case HidrawFamily::FootControl:
      return {low};
  }
  return {};
}

void HidrawDevicePlayer::SendStateLocked(Node& node, std::optional<std::uint64_t> onlyTo) {
  const std::vector<std::uint8_t> report = StateReportLocked();
  if (!onlyTo) {
    SendLocked(node, report);
    return;
  }
  const auto found = node.openers.find(*onlyTo);
  if (found != node.openers.end()) {
    ++reportsSent_;
    PrintLocked("report " + HexBytes(report) + " to the new opener of " + node.name);
    if (::send(found->second.socket.Get(), report.data(), report.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      ++reportsDropped_;
    }
  }
}

bool HidrawDevicePlayer::ChangeMaskLocked(std::uint16_t mask) {
  if (!plugged_) {
    return false;
  }
  if (family_ == HidrawFamily::FootControl) {
    mask &= 0xFF;  // one byte of pedals
  }
  if (mask == mask_) {
    return true;  // state reports go out on changes only
  }
  mask_ = mask;
  if (Node* node = ButtonNodeLocked()) {
    SendStateLocked(*node, std::nullopt);
  }
  return true;
}

bool HidrawDevicePlayer::PressBitLocked(std::uint8_t bit, bool pressed) {
  const auto bitMask = static_cast<std::uint16_t>(1U << bit);
  if (family_ == HidrawFamily::HandMicrophone) {
    const std::vector<std::uint8_t> slider = SliderBits(model_.code);
    if (std::find(slider.begin(), slider.end(), bit) != slider.end()) {
      if (!pressed) {
        return plugged_;  // a slider stays where it was put
      }
      std::uint16_t mask = mask_;
      for (const std::uint8_t position : slider) {
        mask = static_cast<std::uint16_t>(mask & ~(1U << position));
      }
      return ChangeMaskLocked(static_cast<std::uint16_t>(mask | bitMask));
    }
  }
  return ChangeMaskLocked(pressed ? static_cast<std::uint16_t>(mask_ | bitMask)
                                  : static_cast<std::uint16_t>(mask_ & ~bitMask));
}

HidrawDevicePlayer::Node* HidrawDevicePlayer::CommandNodeLocked() {
  const auto found = std::find_if(nodes_.begin(), nodes_.end(), [](const Node& node) { return node.command; });
  return found == nodes_.end() ? nullptr : &*found;
}

HidrawDevicePlayer::Node* HidrawDevicePlayer::ButtonNodeLocked() {
  const auto found = std::find_if(nodes_.begin(), nodes_.end(), [](const Node& node) { return node.buttons; });
  return found == nodes_.end() ? nullptr : &*found;
}

bool HidrawDevicePlayer::Plug(bool accessible) {
  const std::lock_guard lock(mutex_);
  if (plugged_) {
    return false;
  }
  FakeUsbDevice device;
  device.port = model_.port;
  device.vendor = model_.vendor;
  device.product = model_.product;
  device.bcdDevice = model_.bcdDevice;
  device.serial = model_.serial;
  device.hidUniq = model_.hidUniq;
  device.manufacturer = "Dictation";
  device.productName = family_ == HidrawFamily::FootControl ? "Foot Control" : ModelName(model_.code);
  // Interface order as the devices enumerate: the command interface first.
  struct Role {
    bool command;
    bool buttons;
  };
  std::vector<Role> roles;
  switch (family_) {
    case HidrawFamily::HandMicrophone:
      device.interfaces = {{0, CommandReportDescriptor()}};
      roles = {{true, true}};
      break;
    case HidrawFamily::GamepadModeMicrophone:
      device.interfaces = {{0, CommandReportDescriptor()}, {1, GamepadReportDescriptor(model_.gamepadReportId)}};
      roles = {{true, false}, {false, true}};
      break;
    case HidrawFamily::FootControl:
      device.interfaces = {{0, FootControlReportDescriptor()}};
      roles = {{false, true}};
      break;
  }
  std::vector<FakeHidrawTree::Node> made;
  try {
    made = tree_.Plug(device, accessible);
  } catch (const std::exception& exception) {
    PrintLocked(std::string("cannot plug: ") + exception.what());
    return false;
  }
  nodes_.clear();
  for (std::size_t i = 0; i < made.size(); ++i) {
    Node node;
    node.name = made[i].name;
    node.command = roles[i].command;
    node.buttons = roles[i].buttons;
    node.listener = std::move(made[i].listener);
    node.listenerKey = nextKey_++;
    Watch(node.listener.Get(), node.listenerKey);
    nodes_.push_back(std::move(node));
  }
  plugged_ = true;
  accessible_ = accessible;
  leds_.reset();
  eventMode_ = ModeOfProduct(model_.product);
  mask_ = 0;
  if (const std::vector<std::uint8_t> slider = SliderBits(model_.code);
      family_ == HidrawFamily::HandMicrophone && !slider.empty()) {
    mask_ = static_cast<std::uint16_t>(1U << slider[1]);  // sliders leave the factory at Stop
  }
  reportsSent_ = 0;
  reportsDropped_ = 0;
  writes_ = 0;
  lastWrite_.clear();
  delayed_.clear();
  ArmTimerLocked();
  std::string names;
  for (const Node& node : nodes_) {
    names += (names.empty() ? "" : " and ") + node.name;
  }
  PrintLocked("plugged " + ModelName(model_.code) + " (product " + ProductText(model_.product) + ", bcdDevice " +
              ProductText(model_.bcdDevice) + ", serial " + model_.serial + ") as " + names +
              (accessible ? "" : ", root only"));
  return true;
}

bool HidrawDevicePlayer::Unplug() {
  const std::lock_guard lock(mutex_);
  if (!plugged_) {
    return false;
  }
  try {
    UnplugLocked();
  } catch (const std::exception& exception) {
    PrintLocked(std::string("unplugged, but the tree is left: ") + exception.what());
  }
  return true;
}

void HidrawDevicePlayer::UnplugLocked() {
  if (!plugged_) {
    return;
  }
  plugged_ = false;
  // Connections first: an opener sees the device go before its node does.
  for (Node& node : nodes_) {
    node.openers.clear();
    node.listener.Close();
  }
  nodes_.clear();
  delayed_.clear();
  ArmTimerLocked();
  openersChanged_.notify_all();
  PrintLocked("unplugged " + ModelName(model_.code));
  tree_.Unplug(model_.port);
}

bool HidrawDevicePlayer::MakeAccessible() {
  const std::lock_guard lock(mutex_);
  if (!plugged_) {
    return false;
  }
  try {
    for (const Node& node : nodes_) {
      tree_.MakeAccessible(node.name);
    }
  } catch (const std::exception& exception) {
    PrintLocked(std::string("cannot grant: ") + exception.what());
    return false;
  }
  if (!accessible_) {
    accessible_ = true;
    PrintLocked("granted: the nodes are open to everyone");
  }
  return true;
}

bool HidrawDevicePlayer::SetModel(const HidrawDeviceModel& model) {
  const std::lock_guard lock(mutex_);
  if (plugged_) {
    return false;
  }
  model_ = model;
  family_ = FamilyOfProduct(model_.product);
  eventMode_ = ModeOfProduct(model_.product);
  return true;
}

bool HidrawDevicePlayer::Button(std::uint16_t code) {
  const std::lock_guard lock(mutex_);
  const std::uint16_t first = FirstCode(code);
  for (const HidrawButton& button : ButtonsOf(family_, model_.product)) {
    if (button.pressed != 0 && (first == button.pressed || first == button.pressed + 1)) {
      return PressBitLocked(button.bit, first == button.pressed);
    }
  }
  return false;
}

bool HidrawDevicePlayer::Press(std::string_view name) {
  if (const ButtonName* named = FindButton(name)) {
    return Button(named->pressed);
  }
  const std::lock_guard lock(mutex_);
  for (const HidrawButton& button : ButtonsOf(family_, model_.product)) {
    if (button.pressed == 0 && name == button.name) {
      return PressBitLocked(button.bit, true);
    }
  }
  return false;
}

bool HidrawDevicePlayer::Release(std::string_view name) {
  if (const ButtonName* named = FindButton(name)) {
    return Button(named->released);
  }
  const std::lock_guard lock(mutex_);
  for (const HidrawButton& button : ButtonsOf(family_, model_.product)) {
    if (button.pressed == 0 && name == button.name) {
      return PressBitLocked(button.bit, false);
    }
  }
  return false;
}

bool HidrawDevicePlayer::SetButtonMask(std::uint16_t mask) {
  const std::lock_guard lock(mutex_);
  return ChangeMaskLocked(mask);
}

bool HidrawDevicePlayer::SendRaw(std::span<const std::uint8_t> bytes, Interface where) {
  const std::lock_guard lock(mutex_);
  if (!plugged_ || bytes.empty()) {
    return false;
  }
  Node* node = where == Interface::Command ? CommandNodeLocked() : ButtonNodeLocked();
  if (node == nullptr) {
    return false;  // a foot control has no command interface
  }
  SendLocked(*node, bytes);
  return true;
}

void HidrawDevicePlayer::NeverAnswerIdentification(bool never) {
  const std::lock_guard lock(mutex_);
  neverAnswerIdentification_ = never;
}

void HidrawDevicePlayer::SetAnswerDelay(std::chrono::milliseconds delay) {
  const std::lock_guard lock(mutex_);
  answerDelay_ = std::max(std::chrono::milliseconds(0), delay);
}

void HidrawDevicePlayer::SetStateReportOnOpen(bool on) {
  const std::lock_guard lock(mutex_);
  stateReportOnOpen_ = on;
}

HidrawDevicePlayer::Snapshot HidrawDevicePlayer::State() const {
  const std::lock_guard lock(mutex_);
  Snapshot snapshot;
  snapshot.plugged = plugged_;
  snapshot.accessible = plugged_ && accessible_;
  snapshot.model = model_;
  for (const Node& node : nodes_) {
    snapshot.nodes.push_back(node.name);
  }
  snapshot.leds = leds_;
  snapshot.eventMode = eventMode_;
  snapshot.buttonMask = mask_;
  snapshot.openers = OpenersLocked();
  snapshot.reportsSent = reportsSent_;
  snapshot.reportsDropped = reportsDropped_;
  snapshot.writes = writes_;
  snapshot.lastWrite = lastWrite_;
  return snapshot;
}

std::optional<std::array<std::uint8_t, 3>> HidrawDevicePlayer::Leds() const {
  const std::lock_guard lock(mutex_);
  return leds_;
}

std::size_t HidrawDevicePlayer::ReportsSent() const {
  const std::lock_guard lock(mutex_);
  return reportsSent_;
}

std::size_t HidrawDevicePlayer::Openers() const {
  const std::lock_guard lock(mutex_);
  return OpenersLocked();
}

std::size_t HidrawDevicePlayer::OpenersLocked() const {
  std::size_t count = 0;
  for (const Node& node : nodes_) {
    count += node.openers.size();
  }
  return count;
}

bool HidrawDevicePlayer::WaitForOpeners(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return openersChanged_.wait_for(lock, timeout, [&] { return OpenersLocked() >= n; });
}

void HidrawDevicePlayer::PrintLocked(const std::string& line) const {
  if (print_) {
    print_(line);
  }
}

}  // namespace devicesim
