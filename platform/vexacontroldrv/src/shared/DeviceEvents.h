#pragma once

#include <cstdint>

#include "runtime/MessageQueue.h"

namespace vexa {

// MAKELONG gives a LONG, which widens to LPARAM with its sign, as the receiver expects.
runtime::LPARAM MakeLParam(std::uint16_t low, std::uint16_t high);

// The notifications of one open driver object, posted to its callback window: wParam 0, lParam
// with the event code in the low word and the source in the high word. Without a window (0 at
// open) nothing is posted. Safe from any thread.
class DeviceEvents {
 public:
  explicit DeviceEvents(runtime::HWND callback) : callback_(callback) {}

  void Button(std::uint16_t code, std::uint16_t source) const;
  void Barcode() const;
  void Reactivate() const;
  // kind 0 (recording) or 1 (other), as source word 4 or 5.
  void AudioChanged(std::uint16_t kind) const;
  void Arrived(std::uint16_t source) const;
  void Removed(std::uint16_t source) const;

 private:
  void Post(std::uint32_t message, std::uint16_t code, std::uint16_t source) const;

  runtime::HWND callback_;
};

}  // namespace vexa
