#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plxlog {

// The log file that several processes append to. Each append holds an exclusive flock on it, so
// that the line count behind MaxLines stays right across processes.
class LogFile {
 public:
  struct Limits {
    std::optional<std::uint64_t> maxLines;  // empty: no limit
    bool wrapAtMax = true;
    std::chrono::milliseconds lockTimeout{2000};
  };

  explicit LogFile(std::string path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  const std::string& Path() const { return path_; }

  // Appends one whole line (ending in '\n'); opens the file on first use. Failures are silent:
  // a trace log has nobody to report to.
  void Append(std::string_view line, const Limits& limits);

 private:
  // What this process last saw of the file under the lock; its line count is reused only while
  // the file is still exactly that.
  struct Seen {
    dev_t device;
    ino_t inode;
    off_t size;
    std::uint64_t lines;
  };

  bool EnsureOpen();
  void Close();
  bool Lock(std::chrono::milliseconds timeout);
  void AppendLocked(std::string_view line, const Limits& limits);
  std::optional<std::uint64_t> CountLines();
  void Remember(std::uint64_t lines);
  bool WriteAll(std::string_view data);

  std::string path_;
  int fd_ = -1;
  pid_t openedBy_ = 0;
  std::optional<Seen> seen_;
  bool refused_ = false;  // the path names this process's standard output
};

}  // namespace plxlog
