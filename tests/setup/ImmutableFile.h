#pragma once

#include <filesystem>

namespace setuptest {

// Makes a file immutable for as long as it lives, so that even root cannot remove it: a real
// failure for a removal to meet. Needs root and a file system that keeps the flag (Valid()).
class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path file);
  ~ImmutableFile();
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool Valid() const noexcept { return valid_; }

 private:
  bool SetFlag(bool on) const;

  std::filesystem::path file_;
  bool valid_ = false;
};

}  // namespace setuptest
