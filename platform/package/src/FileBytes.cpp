/*
 * Opens regular files and writes whole buffers for the rest of the package code. Type and size are
 * both taken from the open descriptor, not from the path, so they describe the file that is then
 * read even if the name is replaced meanwhile.
 */
#include "FileBytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace package {

std::optional<OpenFile> OpenRegularFile(const std::filesystem::path& path, int flags) {
  OpenFile file;
  // Without O_NONBLOCK, opening a FIFO would wait for its other end before the type check below
  // could refuse it.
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
      // No progress on a nonempty request would loop forever, and write sets no errno for it.
      errno = EIO;
      return false;
    }
    in += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace package
