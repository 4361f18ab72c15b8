#pragma once

#include <optional>
#include <stop_token>

#include "runtime/FileDescriptor.h"

namespace runtime {

// A descriptor that becomes readable once stop is requested, also when it was requested before:
// an eventfd the request writes to, polled beside whatever else a wait waits for, so that the
// wait ends at once instead of looking at the request now and then.
class StopEvent {
 public:
  explicit StopEvent(const std::stop_token& stop);
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;
  ~StopEvent() = default;

  // False (with errno set) when no eventfd could be made.
  bool Valid() const noexcept { return fd_.Valid(); }
  int Fd() const noexcept { return fd_.Get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept;
  };

  FileDescriptor fd_;
  // Declared after the descriptor, so that it is unregistered before the descriptor closes.
  std::optional<std::stop_callback<Signal>> wake_;
};

}  // namespace runtime
