#pragma once

#include <utility>

#include "runtime/FileDescriptor.h"

namespace runtime {

// An anonymous OS pipe with the system's default buffer size, both ends owned.
class AnonymousPipe {
 public:
  // False with the last error when the pipe cannot be made.
  bool Create();
  bool Exists() const noexcept { return readEnd_.Valid() && writeEnd_.Valid(); }
  int ReadEnd() const noexcept { return readEnd_.Get(); }
  int WriteEnd() const noexcept { return writeEnd_.Get(); }
  // Hands one end to a new owner, for a pipe whose other end goes to a started program.
  FileDescriptor TakeReadEnd() noexcept { return std::move(readEnd_); }
  FileDescriptor TakeWriteEnd() noexcept { return std::move(writeEnd_); }

 private:
  FileDescriptor readEnd_;
  FileDescriptor writeEnd_;
};

}  // namespace runtime
