#include "devicesim_protocol/FolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace devicesim {

bool FolderWatch::Start(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name_ = slash == std::string::npos ? path : path.substr(slash + 1);
  runtime::FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.Valid()) {
    return false;
  }
  // IN_ATTRIB: a socket bound in place (by another program) becomes usable when it gets its mode.
  if (::inotify_add_watch(inotify.Get(), folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) < 0) {
    return false;
  }
  inotify_ = std::move(inotify);
  return true;
}

bool FolderWatch::TakeEvents() {
  bool appeared = false;
  // Aligned as inotify(7) asks for struct inotify_event.
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(inotify_.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return appeared;
    }
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event{};
      std::memcpy(&event, buffer + offset, sizeof event);
      const char* name = buffer + offset + sizeof(inotify_event);
      // A lost event (queue overflow) may have been ours.
      const bool overflow = (event.mask & IN_Q_OVERFLOW) != 0;
      if (overflow || (event.len > 0 && name_ == std::string(name, ::strnlen(name, event.len)))) {
        appeared = true;
      }
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
    }
  }
}

}  // namespace devicesim
