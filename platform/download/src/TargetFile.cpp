#include "TargetFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "shell/SafeRemoval.h"

namespace download {

namespace {

constexpr mode_t kTargetMode = 0700;

}  // namespace

TargetFile::TargetFile(std::filesystem::path path) : path_(std::move(path)) {
  if (!shell::RemoveFileNoFollow(path_)) return;
  // O_EXCL with O_NOFOLLOW: should anything reappear under the name, the open fails instead of
  // writing through it. fchmod because the umask may have taken bits off the mode.
  fd_ =
      runtime::FileDescriptor(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTargetMode));
  if (fd_.Valid() && ::fchmod(fd_.Get(), kTargetMode) != 0) {
    fd_.Close();
    shell::RemoveFileNoFollow(path_);
  }
}

TargetFile TargetFile::Borrowed(int fd) noexcept {
  return TargetFile(fd, BorrowTag{});
}

TargetFile::~TargetFile() {
  if (borrowed_) {
    fd_.Release();
    return;
  }
  if (kept_) return;
  const bool created = fd_.Valid();
  fd_.Close();
  if (created) shell::RemoveFileNoFollow(path_);
}

bool TargetFile::Write(const char* data, std::size_t size) noexcept {
  return runtime::WriteFully(fd_.Get(), data, size) == static_cast<ssize_t>(size);
}

void TargetFile::Discard() noexcept {
  if (!borrowed_) shell::RemoveFileNoFollow(path_);
}

bool TargetFile::Keep() noexcept {
  if (borrowed_) {
    kept_ = true;
    return true;
  }
  const int fd = fd_.Release();
  if (::close(fd) != 0) {
    shell::RemoveFileNoFollow(path_);
    return false;
  }
  kept_ = true;
  return true;
}

}  // namespace download
