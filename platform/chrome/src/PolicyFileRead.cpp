#include "PolicyFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "runtime/FileDescriptor.h"

namespace chrome {

runtime::SystemResult ReadPolicyFile(const std::filesystem::path& path, std::string& text) {
  text.clear();
  // O_NONBLOCK: a FIFO in the file's place must not hold the setup up.
  runtime::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return runtime::SystemError::FromErrno(path.string());
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) return runtime::SystemError::FromErrno(path.string());
  if (!S_ISREG(status.st_mode) || static_cast<std::uintmax_t>(status.st_size) > kLargestPolicyFile) {
    return runtime::SystemError{EINVAL, path.string()};
  }
  std::string read(static_cast<std::size_t>(status.st_size), '\0');
  const ssize_t got = runtime::ReadFully(fd.Get(), read.data(), read.size());
  if (got < 0) return runtime::SystemError::FromErrno(path.string());
  read.resize(static_cast<std::size_t>(got));
  text = std::move(read);
  return {};
}

}  // namespace chrome
