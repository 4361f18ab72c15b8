#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

// Reads and writes at a file offset, whole or not at all. Header-only, so that code which must not
// load our shared libraries (the setup's package reader) shares it with the runtime.
namespace runtime {

// Whether [offset, offset + size) lies inside a file of fileSize bytes; written so that corrupt
// values cannot overflow.
inline bool InsideFile(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) noexcept {
  return offset <= fileSize && size <= fileSize - offset;
}

namespace positional_io_detail {

// Moves size bytes at offset in as many calls of transfer (pread or pwrite) as it takes.
template <typename Byte, typename Transfer>
bool TransferFully(Transfer transfer, std::uint64_t offset, Byte* bytes, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t count = transfer(bytes, size, static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      if (count == 0) {
        errno = EIO;
      }
      return false;
    }
    bytes += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

}  // namespace positional_io_detail

// Exactly size bytes at offset; EINTR is retried. False with errno set, EIO when the file ended
// first (callers checked the range against the size it had, so it shrank meanwhile).
inline bool ReadFullyAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) noexcept {
  return positional_io_detail::TransferFully(
      [fd](unsigned char* bytes, std::size_t count, off_t at) { return ::pread(fd, bytes, count, at); }, offset,
      static_cast<unsigned char*>(buffer), size);
}

// All size bytes at offset; EINTR is retried. False with errno set (EIO when nothing was taken).
inline bool WriteFullyAt(int fd, std::uint64_t offset, const void* buffer, std::size_t size) noexcept {
  return positional_io_detail::TransferFully(
      [fd](const unsigned char* bytes, std::size_t count, off_t at) { return ::pwrite(fd, bytes, count, at); }, offset,
      static_cast<const unsigned char*>(buffer), size);
}

}  // namespace runtime
