#include "LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

namespace plxlog {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsStandardOutput(int fd) {
  struct stat opened {};
  struct stat output {};
  return ::fstat(fd, &opened) == 0 && ::fstat(STDOUT_FILENO, &output) == 0 && SameFile(opened, output);
}

}  // namespace

LogFile::LogFile(std::string path) : path_(std::move(path)) {}

LogFile::~LogFile() {
  Close();
}

void LogFile::Append(std::string_view line, const Limits& limits) {
  if (!EnsureOpen()) return;
  if (!Lock(limits.lockTimeout)) {
    // Losing the entry would be worse than an uncounted one. O_APPEND keeps one write whole.
    [[maybe_unused]] const auto written = ::write(fd_, line.data(), line.size());
    seen_.reset();
    return;
  }
  AppendLocked(line, limits);
  ::flock(fd_, LOCK_UN);
}

bool LogFile::EnsureOpen() {
  // A forked child shares the parent's open file description and with it the parent's flock, so
  // it needs a description of its own.
  if (fd_ >= 0 && openedBy_ != ::getpid()) Close();
  // Someone removed or replaced the file: follow the path, as a new reader of the log would.
  if (fd_ >= 0) {
    struct stat atPath {};
    struct stat opened {};
    if (::stat(path_.c_str(), &atPath) != 0 || ::fstat(fd_, &opened) != 0 || !SameFile(atPath, opened)) Close();
  }
  if (fd_ < 0) {
    if (refused_) return false;
    fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd_ < 0) return false;
    if (IsStandardOutput(fd_)) {
      // Standard output may be a peer's channel (the browser's port): a log line there would
      // corrupt it, whatever name the ini gives the file.
      Close();
      refused_ = true;
      return false;
    }
    openedBy_ = ::getpid();
    seen_.reset();
  }
  return true;
}

void LogFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  seen_.reset();
}

bool LogFile::Lock(std::chrono::milliseconds timeout) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause = 1ms;
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return false;  // no locking here (some network file systems)
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Only reached while another writer holds the lock, for the few microseconds of its write.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, 16ms);
  }
}

void LogFile::AppendLocked(std::string_view line, const Limits& limits) {
  if (!limits.maxLines) {
    WriteAll(line);
    return;
  }
  auto lines = CountLines();
  if (!lines) {
    WriteAll(line);
    return;
  }
  if (*lines >= *limits.maxLines) {
    if (!limits.wrapAtMax) return;
    if (::ftruncate(fd_, 0) != 0) {
      seen_.reset();
      return;
    }
    lines = 0;
  }
  if (WriteAll(line)) {
    Remember(*lines + 1);
  } else {
    seen_.reset();
  }
}

// Counts line feeds: every entry ends in one, and a foreign last line without one merges with the
// next entry.
std::optional<std::uint64_t> LogFile::CountLines() {
  struct stat now {};
  if (::fstat(fd_, &now) != 0) return std::nullopt;
  if (seen_ && seen_->device == now.st_dev && seen_->inode == now.st_ino && seen_->size == now.st_size)
    return seen_->lines;

  std::uint64_t lines = 0;
  std::array<char, 64 * 1024> buffer{};
  // Up to the size just seen, so that the count belongs to it even if an unlocked writer appends.
  for (off_t offset = 0; offset < now.st_size;) {
    const auto wanted = std::min<off_t>(static_cast<off_t>(buffer.size()), now.st_size - offset);
    const ssize_t got = ::pread(fd_, buffer.data(), static_cast<std::size_t>(wanted), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    lines += static_cast<std::uint64_t>(std::count(buffer.begin(), buffer.begin() + got, '\n'));
    offset += got;
  }
  seen_ = Seen{now.st_dev, now.st_ino, now.st_size, lines};
  return lines;
}

void LogFile::Remember(std::uint64_t lines) {
  struct stat now {};
  if (::fstat(fd_, &now) != 0) {
    seen_.reset();
    return;
  }
  seen_ = Seen{now.st_dev, now.st_ino, now.st_size, lines};
}

bool LogFile::WriteAll(std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd_, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace plxlog
