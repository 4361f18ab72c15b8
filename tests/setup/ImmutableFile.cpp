#include "ImmutableFile.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <utility>

#include "runtime/FileDescriptor.h"

namespace setuptest {

ImmutableFile::ImmutableFile(std::filesystem::path file) : file_(std::move(file)) {
  valid_ = SetFlag(true);
}

ImmutableFile::~ImmutableFile() {
  if (valid_) SetFlag(false);
}

bool ImmutableFile::SetFlag(bool on) const {
  runtime::FileDescriptor handle(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  int flags = 0;
  if (!handle.Valid() || ::ioctl(handle.Get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(handle.Get(), FS_IOC_SETFLAGS, &flags) == 0;
}

}  // namespace setuptest
