#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devicesim/FakeHidrawTree.h"
#include "devicesim/HidrawDeviceModel.h"
#include "runtime/FileDescriptor.h"

namespace devicesim {

// One dictation device at byte level on a fake sysfs tree: it publishes the device's nodes and
// report descriptors, serves every opener of a node (each gets every input report, as hidraw
// does), answers the command interface's writes as a device of its code would, and turns button
// changes into state reports. Runs on a thread of its own (Start/Stop) or inside another poll
// loop (Descriptor/Process). Every member may be called from any thread.
class HidrawDevicePlayer {
 public:
  using Print = std::function<void(const std::string& line)>;

  // Which node a raw report goes out on: the command interface, or the one carrying the buttons
  // (the same node for a hand microphone, the gamepad node in gamepad mode, the pedal node).
  enum class Interface { Command, Buttons };

  HidrawDevicePlayer(std::string root, HidrawDeviceModel model, Print print = {});
  ~HidrawDevicePlayer();
  HidrawDevicePlayer(const HidrawDevicePlayer&) = delete;
  HidrawDevicePlayer& operator=(const HidrawDevicePlayer&) = delete;

  // Own thread: sleeps in poll() until an opener, a write or a delayed answer is due.
  bool Start();
  void Stop();
  // Inside another loop: readable when Process() has work; Process() never blocks.
  int Descriptor() const { return events_.Get(); }
  void Process();

  // Plugs the device in; a device plugged in starts afresh (LEDs off, buttons up, mode of the
  // product). Not accessible: the nodes are root-only until MakeAccessible(). False when
  // already plugged or the tree could not be written (the reason is printed).
  bool Plug(bool accessible = true);
  // Closes every opener (they see POLLHUP and a read of 0), then removes the nodes and folders.
  bool Unplug();
  bool MakeAccessible();
  // Changes the device for the next Plug(); false while plugged.
  bool SetModel(const HidrawDeviceModel& model);

  // By the driver's 0x700 code (the press or the release code of a button: which one says which),
  // or by a button name. False for a button the device does not have, or when unplugged.
  bool Button(std::uint16_t code);
  bool Press(std::string_view name);
  bool Release(std::string_view name);
  // The whole state mask at once (scan bits included), sent when it changed.
  bool SetButtonMask(std::uint16_t mask);
  // An input report exactly as given, on one interface.
  bool SendRaw(std::span<const std::uint8_t> bytes, Interface where = Interface::Command);

  // Identification commands go unanswered (a device that hangs); other commands still answer.
  void NeverAnswerIdentification(bool never);
  // Every answer leaves this long after its command (zero: at once).
  void SetAnswerDelay(std::chrono::milliseconds delay);
  // A new opener of a button node gets the current state report at once, so that its first report
  // is a baseline (on by default); off, it hears nothing until something changes.
  void SetStateReportOnOpen(bool on);

  struct Snapshot {
    bool plugged = false;
    bool accessible = false;
    HidrawDeviceModel model;
    std::vector<std::string> nodes;                   // "hidraw0", ... in interface order
    std::optional<std::array<std::uint8_t, 3>> leds;  // the last LED fields written; none yet
    std::uint8_t eventMode = 0;
    std::uint16_t buttonMask = 0;
    std::size_t openers = 0;         // open connections over all nodes
    std::size_t reportsSent = 0;     // input reports made since plug-in (answers included)
    std::size_t reportsDropped = 0;  // deliveries to an opener that had no room
    std::size_t writes = 0;          // writes received since plug-in
    std::vector<std::uint8_t> lastWrite;
  };
  Snapshot State() const;
  std::optional<std::array<std::uint8_t, 3>> Leds() const;
  std::size_t ReportsSent() const;
  std::size_t Openers() const;
  // Waits (bounded) until n openers are connected; for tests that must not race an opener's accept.
  bool WaitForOpeners(std::size_t n, std::chrono::milliseconds timeout);

 private:
  struct Opener {
    runtime::FileDescriptor socket;
  };
  struct Node {
    std::string name;
    bool command = false;  // takes commands (the command interface)
    bool buttons = false;  // carries the button reports
    runtime::FileDescriptor listener;
    std::uint64_t listenerKey = 0;
    std::map<std::uint64_t, Opener> openers;
  };
  struct DelayedAnswer {
    std::chrono::steady_clock::time_point due;
    CommandReport report;
  };

  void Loop(const std::stop_token& stop) noexcept;
  void Watch(int fd, std::uint64_t key);
  void AcceptLocked(Node& node);
  void ReadLocked(Node& node, std::uint64_t key);
  void HandleWriteLocked(const Node& node, std::span<const std::uint8_t> bytes);
  void AnswerLocked(const CommandReport& report);
  void FlushDueAnswersLocked();
  void ArmTimerLocked();
  void SendLocked(Node& node, std::span<const std::uint8_t> report);
  void SendStateLocked(Node& node, std::optional<std::uint64_t> onlyTo);
  std::vector<std::uint8_t> StateReportLocked() const;
  bool ChangeMaskLocked(std::uint16_t mask);
  bool PressBitLocked(std::uint8_t bit, bool pressed);
  Node* CommandNodeLocked();
  Node* ButtonNodeLocked();
  void UnplugLocked();
  void PrintLocked(const std::string& line) const;
  std::size_t OpenersLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable openersChanged_;
  FakeHidrawTree tree_;
  HidrawDeviceModel model_;
  HidrawFamily family_;
  Print print_;
  runtime::FileDescriptor events_;  // epoll over listeners, openers and the timer
  runtime::FileDescriptor timer_;
  std::uint64_t nextKey_ = 16;
  std::vector<Node> nodes_;
  bool plugged_ = false;
  bool accessible_ = false;
  std::optional<std::array<std::uint8_t, 3>> leds_;
  std::uint8_t eventMode_ = 0;
  std::uint16_t mask_ = 0;
  std::size_t reportsSent_ = 0;
  std::size_t reportsDropped_ = 0;
  std::size_t writes_ = 0;
  std::vector<std::uint8_t> lastWrite_;
  bool neverAnswerIdentification_ = false;
  std::chrono::milliseconds answerDelay_{0};
  bool stateReportOnOpen_ = true;
  std::deque<DelayedAnswer> delayed_;
  std::jthread thread_;
};

}  // namespace devicesim
