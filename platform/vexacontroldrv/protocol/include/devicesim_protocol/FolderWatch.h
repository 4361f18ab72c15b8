#pragma once

#include <string>

#include "runtime/FileDescriptor.h"

namespace devicesim {

// Tells, without polling, when a socket may have appeared at a path: an inotify watch on the
// path's folder for entries created, moved in or changed under the path's name. Put it in place
// before the first connect attempt, so that an appearance between the two is not missed.
class FolderWatch {
 public:
  // False (errno set) when the folder cannot be watched, for example because it does not exist.
  bool Start(const std::string& path);
  bool Active() const noexcept { return inotify_.Valid(); }
  // Readable when events wait; for poll().
  int Descriptor() const noexcept { return inotify_.Get(); }
  // Reads the waiting events; true when one of them may mean that the path appeared. False also
  // when the watched folder went away (the watch then stays silent).
  bool TakeEvents();

 private:
  runtime::FileDescriptor inotify_;
  std::string name_;
};

}  // namespace devicesim
