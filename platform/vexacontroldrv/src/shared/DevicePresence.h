#pragma once

#include <cstdint>

#include "DeviceEvents.h"

namespace vexa {

// The rules by which a device's comings and goings reach the callback window, the same for
// every backend: a device present when the session starts is no arrival (it was there before);
// losing the link to the hardware is losing the device it had (a removal); a device found when
// the link comes back is an arrival. Touched by the backend's thread only (and before it runs).
class DevicePresence {
 public:
  explicit DevicePresence(DeviceEvents events) : events_(events) {}

  // The link is up; whether a device is plugged and the source the link names. The first link,
  // at open, announces nothing.
  void LinkUp(bool plugged, std::uint16_t source, bool announce);
  // The link is gone.
  void LinkLost();
  void Arrived(std::uint16_t source);
  void Removed(std::uint16_t source);

  bool Present() const { return present_; }
  // The source of the device last seen, kept after its removal (for events that name none).
  std::uint16_t Source() const { return source_; }
  const DeviceEvents& Events() const { return events_; }

 private:
  DeviceEvents events_;
  bool present_ = false;
  std::uint16_t source_ = 0;
};

}  // namespace vexa
