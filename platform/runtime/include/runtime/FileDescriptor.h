#pragma once

#include <sys/types.h>
#include <cstddef>

namespace runtime {

// Owns one file descriptor and closes it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor() { Close(); }

  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }
  int Release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() noexcept;

 private:
  int fd_ = -1;
};

// Reads until size bytes arrived, end of input or an error; returns the number read.
// An error with nothing read returns -1 with the last error set; EINTR is retried.
ssize_t ReadFully(int fd, void* buffer, std::size_t size) noexcept;
// Writes until all bytes are out or an error; returns the number written, or -1 when the
// first write already failed (last error set).
ssize_t WriteFully(int fd, const void* buffer, std::size_t size) noexcept;

}  // namespace runtime
