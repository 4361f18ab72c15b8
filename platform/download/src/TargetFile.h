#pragma once

#include <cstddef>
#include <filesystem>

#include "runtime/FileDescriptor.h"

namespace download {

// The file a download writes: created anew with mode 0700 after whatever entry had its name is
// removed (a link as a link, never followed), and removed again unless the download kept it.
class TargetFile {
 public:
  explicit TargetFile(std::filesystem::path path);
  // The file open for writing as fd, which stays the caller's, as does what becomes of the file.
  static TargetFile Borrowed(int fd) noexcept;
  ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  bool Valid() const noexcept { return fd_.Valid(); }
  // All of data or false.
  bool Write(const char* data, std::size_t size) noexcept;
  // Closes the file and keeps it; false (and the file removed) when closing reported an error. A
  // borrowed file is only flushed to its descriptor's end: nothing is buffered here.
  bool Keep() noexcept;
  // Removes a kept file after all; a borrowed one is the caller's to remove.
  void Discard() noexcept;

 private:
  struct BorrowTag {};
  TargetFile(int fd, BorrowTag) noexcept : fd_(fd), borrowed_(true) {}

  std::filesystem::path path_;
  runtime::FileDescriptor fd_;
  bool kept_ = false;
  bool borrowed_ = false;
};

}  // namespace download
