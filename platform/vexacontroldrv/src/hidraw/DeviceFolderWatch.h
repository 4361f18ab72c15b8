#pragma once

#include <string>
#include <vector>

#include "runtime/FileDescriptor.h"

namespace vexa::hidraw {

// Tells, without polling, when hidraw nodes appear in the device folder, change their mode (udev's
// ACL arriving after the node) or go away: an inotify watch on the folder, reporting only names
// "hidraw<digits>".
class DeviceFolderWatch {
 public:
  struct Change {
    enum class Kind { Created, AttributesChanged, Deleted } kind;
    std::string name;
    bool operator==(const Change&) const = default;
  };

  // False (errno set) when the folder cannot be watched, for example because it does not exist.
  bool Start(const std::string& devFolder);
  bool Active() const noexcept { return inotify_.Valid() && !folderGone_; }
  // Readable when changes wait; for poll().
  int Descriptor() const noexcept { return inotify_.Get(); }
  // The changes waiting now, in the order they happened; a bounded amount per call (the rest keep
  // the descriptor readable). A node moved in counts as created, one moved away as deleted.
  std::vector<Change> TakeChanges();
  // True once when changes were lost since the last call (the kernel's queue overflowed): only a
  // full re-scan knows what is there now.
  bool TakeOverflow() noexcept;

 private:
  runtime::FileDescriptor inotify_;
  bool overflowed_ = false;
  bool folderGone_ = false;
};

}  // namespace vexa::hidraw
