#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ControlBackend.h"
#include "runtime/MessageQueue.h"

namespace vexa {

// Real dictation devices of the catalogue through Linux hidraw nodes.
//
// Start() finds, opens and identifies the devices present (bounded, before the thread runs), so
// that info and status describe them at once; they are no arrival. Then one thread sleeps in
// poll() on the nodes, an inotify watch of the device folder and the loop's eventfd: it drains
// every readable node, turns state reports into button codes, opens nodes as they appear (or as
// udev's ACL makes them accessible), identifies later devices without holding up their buttons,
// and reports arrivals and removals. Commands to a device are written by a writer thread of its
// own, so neither the reader nor a caller ever waits on the kernel beyond a bound.
//
// Info, status and the connection query do no device I/O: they answer from what was read at
// plug-in, for the first hand microphone, else the first foot control.
class HidrawBackend final : public ControlBackend {
 public:
  // root as hidraw::HidrawRoot() gives it: "" for the real /sys and /dev.
  HidrawBackend(std::string root, runtime::HWND callback);
  ~HidrawBackend() override;
  HidrawBackend(const HidrawBackend&) = delete;
  HidrawBackend& operator=(const HidrawBackend&) = delete;

  bool Start() override;
  void Stop() override;
  std::uint32_t Info(InfoItem item, std::string& text) override;
  std::uint32_t Status(StatusItem item, std::uint32_t& value) override;
  std::uint32_t Activate() override;
  std::uint32_t Deactivate() override;
  std::uint32_t ActivatePrevious() override;
  std::uint32_t ActivatePreferred(bool& activated) override;
  std::uint32_t SetPreferred(bool preferred) override;
  std::uint32_t SetDisplay(std::uint32_t state) override;
  std::uint32_t IsConnected(std::uint32_t groups) override;
  std::uint32_t SetConfiguration(std::uint32_t word) override;
  std::uint32_t Remap(std::uint32_t code) override;
  std::uint32_t SetDirectRecord(bool on) override;

  // How long Start() may spend identifying the devices present, all together.
  static constexpr std::chrono::milliseconds kPresentIdentificationTimeout{1000};
  // How long Stop() waits for the reader thread, then for the writers.
  static constexpr std::chrono::milliseconds kReaderStopTimeout{2000};
  static constexpr std::chrono::milliseconds kWriterStopTimeout{1000};

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace vexa
