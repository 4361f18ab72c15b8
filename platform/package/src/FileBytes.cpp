#include "FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace package {

std::optional<OpenFile> OpenRegularFile(const std::filesystem::path& path, int flags) {
  OpenFile file;
  file.fd = OwnedFd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.fd.Valid()) {
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.fd.Get(), &status) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  // Back to blocking reads now that the FIFO case is ruled out.
  const int statusFlags = ::fcntl(file.fd.Get(), F_GETFL);
  if (statusFlags < 0 || ::fcntl(file.fd.Get(), F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    return std::nullopt;
  }
  file.size = static_cast<std::uint64_t>(status.st_size);
  return file;
}

bool Inside(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) noexcept {
  return offset <= fileSize && size <= fileSize - offset;
}

bool ReadAt(int fd, std::uint64_t offset, void* buffer, std::size_t size) noexcept {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t count = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (count == 0) {
      errno = EIO;
      return false;
    }
    out += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

bool WriteAt(int fd, std::uint64_t offset, const void* buffer, std::size_t size) noexcept {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t count = ::pwrite(fd, in, size, static_cast<off_t>(offset));
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (count == 0) {
      errno = EIO;
      return false;
    }
    in += count;
    size -= static_cast<std::size_t>(count);
    offset += static_cast<std::uint64_t>(count);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, std::size_t size) noexcept {
  const auto* in = static_cast<const unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t count = ::write(fd, in, size);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (count == 0) {
      errno = EIO;
      return false;
    }
    in += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace package
