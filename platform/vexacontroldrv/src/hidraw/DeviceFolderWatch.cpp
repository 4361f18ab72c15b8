#include "hidraw/DeviceFolderWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "hidraw/SysfsDiscovery.h"

namespace vexa::hidraw {

namespace {

// Reads per TakeChanges call: a folder that changes without end cannot keep the caller here.
constexpr int kMostReads = 16;

}  // namespace

bool DeviceFolderWatch::Start(const std::string& devFolder) {
  runtime::FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify.Valid()) {
    return false;
  }
  constexpr std::uint32_t kEvents = IN_CREATE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
  if (::inotify_add_watch(inotify.Get(), devFolder.c_str(), kEvents) < 0) {
    return false;
  }
  inotify_ = std::move(inotify);
  overflowed_ = false;
  folderGone_ = false;
  return true;
}

std::vector<DeviceFolderWatch::Change> DeviceFolderWatch::TakeChanges() {
  std::vector<Change> changes;
  if (!inotify_.Valid()) {
    return changes;
  }
  // Aligned as inotify(7) asks for struct inotify_event.
  alignas(inotify_event) char buffer[4096];
  for (int reads = 0; reads < kMostReads; ++reads) {
    const ssize_t got = ::read(inotify_.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      break;
    }
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
      inotify_event event{};
      std::memcpy(&event, buffer + offset, sizeof event);
      const char* namePart = buffer + offset + sizeof(inotify_event);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
      if (offset > got) {
        break;
      }
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        overflowed_ = true;
      }
      if ((event.mask & IN_IGNORED) != 0) {
        folderGone_ = true;
      }
      if (event.len == 0 || (event.mask & IN_ISDIR) != 0) {
        continue;
      }
      const std::string name(namePart, ::strnlen(namePart, event.len));
      if (!IsHidrawNodeName(name)) {
        continue;
      }
      if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        changes.push_back(Change{Change::Kind::Created, name});
      } else if ((event.mask & IN_ATTRIB) != 0) {
        changes.push_back(Change{Change::Kind::AttributesChanged, name});
      } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        changes.push_back(Change{Change::Kind::Deleted, name});
      }
    }
  }
  return changes;
}

bool DeviceFolderWatch::TakeOverflow() noexcept {
  return std::exchange(overflowed_, false);
}

}  // namespace vexa::hidraw
