#pragma once

#include <string>

#include "runtime/FileDescriptor.h"

namespace vexa::hidraw {

struct OpenedNode {
  runtime::FileDescriptor fd;  // non-blocking, close-on-exec; invalid when error is set
  int error = 0;               // errno of the failure: EACCES for a node only root may open
};

// Opens a hidraw node for reading and writing without blocking. A character device is opened as
// it is; a SOCK_SEQPACKET socket (the nodes of test trees) is connected to. Anything else in the
// node's place (a regular file, a fifo, a symbolic link) is refused with ENODEV and never opened.
OpenedNode OpenHidrawNode(const std::string& path);

}  // namespace vexa::hidraw
