#include "DevicePresence.h"

namespace vexa {

void DevicePresence::LinkUp(bool plugged, std::uint16_t source, bool announce) {
  present_ = plugged;
  source_ = source;
  if (announce && present_) {
    events_.Arrived(source_);
  }
}

void DevicePresence::LinkLost() {
  if (present_) {
    present_ = false;
    events_.Removed(source_);
  }
}

void DevicePresence::Arrived(std::uint16_t source) {
  present_ = true;
  source_ = source;
  events_.Arrived(source);
}

void DevicePresence::Removed(std::uint16_t source) {
  present_ = false;
  source_ = source;
  events_.Removed(source);
}

}  // namespace vexa
