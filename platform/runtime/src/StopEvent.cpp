#include "runtime/StopEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace runtime {

StopEvent::StopEvent(const std::stop_token& stop) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_.Valid()) wake_.emplace(stop, Signal{fd_.Get()});
}

void StopEvent::Signal::operator()() const noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

}  // namespace runtime
